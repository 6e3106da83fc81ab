# nl_add_lan_test(<name> LABEL <label> [TIMEOUT <s>] COMMAND <cmd> [args...])
# A test that needs the test LAN (root, `ip netns`). It is labelled <label> and `lab`, exits 77 to be
# skipped where the lab cannot run, and finds the CLI in $NETLAB. The command brings its own lab:
#   COMMAND ${NL_NETLAB} run --publish <device.json> -- <script> ...   (lab name in $NETLAB_LAB)
# or a script that runs `lab=$("$NETLAB" up --owner $$)` with a trap that runs `"$NETLAB" down "$lab"`.
set(NL_NETLAB ${CMAKE_CURRENT_LIST_DIR}/netlab)

function(nl_add_lan_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "COMMAND" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 180)
  endif()
  add_test(NAME ${name} COMMAND ${ARG_COMMAND})
  set_tests_properties(${name} PROPERTIES
    LABELS "${ARG_LABEL};lab"
    SKIP_RETURN_CODE 77
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "NETLAB=${NL_NETLAB};NETLAB_TIMEOUT=60")
endfunction()
