# nl_file: writing a whole file (file.h).
if(WIN32)
  add_library(nl_file STATIC ${CMAKE_CURRENT_LIST_DIR}/win32/file.cpp)
  # The system's error text arrives in UTF-16.
  target_link_libraries(nl_file PRIVATE nl_text)
else()
  add_library(nl_file STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/file.cpp)
endif()
target_link_libraries(nl_file PUBLIC nl_common)
