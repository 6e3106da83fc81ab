# nl_console: the program's arguments and byte-exact standard streams (console.h).
if(WIN32)
  add_library(nl_console STATIC ${CMAKE_CURRENT_LIST_DIR}/win32/console.cpp)
  # The UTF-16 command line is split by CommandLineToArgvW and read as UTF-8 through the text layer.
  target_link_libraries(nl_console PRIVATE nl_text shell32)
else()
  add_library(nl_console STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/console.cpp)
endif()
target_link_libraries(nl_console PUBLIC nl_common)
