# nl_add_lan_test(<name> LABEL <label> [TIMEOUT <s>] COMMAND <cmd> [args...])
# A test that needs the test LAN (root, `ip netns`). It is labelled <label> and `lab`, exits 77 to be
# skipped where the lab cannot run, and finds the CLI in $NETLAB. The command brings its own lab:
#   COMMAND ${NL_NETLAB} run --publish <device.json> -- <script> ...   (lab name in $NETLAB_LAB)
# or a script that runs `lab=$("$NETLAB" up --owner $$)` with a trap that runs `"$NETLAB" down "$lab"`.
# Every such test first has the labs left by killed runs removed (`netlab down --all`, a fixture).
# Test and fixture names start with NL_TEST_PREFIX, as every test of a tree does.
set(NL_NETLAB ${CMAKE_CURRENT_LIST_DIR}/netlab)

function(nl_add_lan_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "COMMAND" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 180)
  endif()
  get_property(have_cleanup GLOBAL PROPERTY NL_LAN_LEFTOVERS_TEST)
  if(NOT have_cleanup)
    add_test(NAME ${NL_TEST_PREFIX}lab.remove_leftover_labs COMMAND ${NL_NETLAB} down --all)
    set_tests_properties(${NL_TEST_PREFIX}lab.remove_leftover_labs PROPERTIES
      FIXTURES_SETUP ${NL_TEST_PREFIX}netlab LABELS lab SKIP_RETURN_CODE 77 TIMEOUT 60)
    set_property(GLOBAL PROPERTY NL_LAN_LEFTOVERS_TEST ON)
  endif()
  add_test(NAME ${NL_TEST_PREFIX}${name} COMMAND ${ARG_COMMAND})
  set_tests_properties(${NL_TEST_PREFIX}${name} PROPERTIES
    LABELS "${ARG_LABEL};lab"
    FIXTURES_REQUIRED ${NL_TEST_PREFIX}netlab
    SKIP_RETURN_CODE 77
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "NETLAB=${NL_NETLAB};NETLAB_TIMEOUT=60")
endfunction()
