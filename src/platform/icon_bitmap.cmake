# nl_win32_icon (Windows only): straight-alpha RGBA pictures made into icons and menu bitmaps at a
# pixel size, for the toolkit's window and the tray.
if(WIN32)
  add_library(nl_win32_icon STATIC ${CMAKE_CURRENT_LIST_DIR}/win32/icon_bitmap.cpp)
  target_link_libraries(nl_win32_icon PUBLIC nl_common PRIVATE nl_image gdi32 user32)
endif()
