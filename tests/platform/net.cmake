# Transport facility: address text and interface list need no traffic; socket tests run in the lab.
set(nl_net_test_sources net_address_test.cpp net_common_test.cpp net_interfaces_test.cpp)
if(NOT WIN32)
  # Private network namespaces (root; skipped otherwise): nothing reaches a real network.
  list(APPEND nl_net_test_sources linux/net_interfaces_test.cpp)
endif()
list(TRANSFORM nl_net_test_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
nl_add_test(net_test LABEL platform SOURCES ${nl_net_test_sources} LIBS nl_platform_net)

if(NOT WIN32)
  # Transports in the nodes of a test LAN (tests/lan/netlab; root, else skipped).
  nl_add_test(net_lab_test LABEL lan SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_lab_test.cpp
    LIBS nl_platform_net Threads::Threads)
  target_compile_definitions(net_lab_test PRIVATE NL_NETLAB="${CMAKE_SOURCE_DIR}/tests/lan/netlab")
endif()

# The transport of this build in a test LAN node, driven by a script; the Windows build runs under
# Wine there with a prefix private to the lab.
add_executable(net_probe ${CMAKE_CURRENT_LIST_DIR}/net_probe.cpp)
target_link_libraries(net_probe PRIVATE nl_platform_net)
add_test(NAME ${NL_TEST_PREFIX}net_probe_lab
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/net_probe_lab.sh ${CMAKE_SOURCE_DIR}/tests/lan/netlab
    $<TARGET_FILE:net_probe> ${CMAKE_CROSSCOMPILING_EMULATOR})
set_tests_properties(${NL_TEST_PREFIX}net_probe_lab PROPERTIES LABELS lan TIMEOUT 180
  SKIP_RETURN_CODE 77)
