# Transport facility: address text and interface list need no traffic; socket tests run in the lab.
set(nl_net_test_sources net_address_test.cpp net_interfaces_test.cpp)
if(NOT WIN32)
  # Private network namespaces (root; skipped otherwise): nothing reaches a real network.
  list(APPEND nl_net_test_sources net_interfaces_linux_test.cpp)
endif()
list(TRANSFORM nl_net_test_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
nl_add_test(net_test LABEL platform SOURCES ${nl_net_test_sources} LIBS nl_platform_net)

if(NOT WIN32)
  # Transports in the nodes of a test LAN (tests/lan/netlab; root, else skipped).
  nl_add_test(net_lab_test LABEL lan SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_lab_test.cpp
    LIBS nl_platform_net Threads::Threads)
  target_compile_definitions(net_lab_test PRIVATE NL_NETLAB="${CMAKE_SOURCE_DIR}/tests/lan/netlab")
endif()
