# nl_browser: opens a web address in the user's default web browser.
# The browser is started through nl_process (process::start).
if(WIN32)
  add_library(nl_browser STATIC ${CMAKE_CURRENT_LIST_DIR}/win32/browser.cpp)
  target_link_libraries(nl_browser PRIVATE shlwapi shell32 advapi32)
else()
  add_library(nl_browser STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/browser.cpp)
endif()
target_link_libraries(nl_browser PUBLIC nl_common nl_url nl_text PRIVATE nl_process)
