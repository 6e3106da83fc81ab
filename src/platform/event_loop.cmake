# nl_event_loop: the main-thread event loop with events posted from any thread (event_loop.h).
if(WIN32)
  add_library(nl_event_loop STATIC ${CMAKE_CURRENT_LIST_DIR}/win32/event_loop.cpp)
else()
  add_library(nl_event_loop STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/event_loop.cpp)
endif()
target_link_libraries(nl_event_loop PUBLIC nl_common)
