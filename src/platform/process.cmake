# nl_process: child processes (run a program, capture its output, time limit; or start one and
# leave it running) and the executable's path.
if(WIN32)
  add_library(nl_process STATIC
    ${CMAKE_CURRENT_LIST_DIR}/win32/process.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win32/process_command_line.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win32/process_executable_path.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win32/process_start.cpp)
  # Arguments and the system's error texts cross in UTF-16.
  target_link_libraries(nl_process PRIVATE nl_text)
else()
  add_library(nl_process STATIC
    ${CMAKE_CURRENT_LIST_DIR}/linux/process.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/process_executable_path.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/process_start.cpp)
endif()
target_link_libraries(nl_process PUBLIC nl_common)
