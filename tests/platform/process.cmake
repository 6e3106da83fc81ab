# Child process facility: argument round trip, both streams at once, timeout, exit codes, stdin.
# process_helper is the child; the tests find it beside themselves in the runtime output folder.
if(WIN32)
  add_executable(process_helper process_helper.cpp win32/process_helper.cpp)
  target_link_options(process_helper PRIVATE -municode)
  target_link_libraries(process_helper PRIVATE nl_process nl_text shell32)
  set(process_platform_tests win32/process_test.cpp)
else()
  add_executable(process_helper process_helper.cpp linux/process_helper.cpp)
  target_link_libraries(process_helper PRIVATE nl_process)
  set(process_platform_tests)
endif()
target_link_libraries(process_helper PRIVATE nl_common)

nl_add_test(process_tests LABEL platform
  SOURCES process_test.cpp ${process_platform_tests}
  LIBS nl_process)
target_compile_definitions(process_tests PRIVATE
  NL_PROCESS_HELPER_NAME="$<TARGET_FILE_NAME:process_helper>")
add_dependencies(process_tests process_helper)
