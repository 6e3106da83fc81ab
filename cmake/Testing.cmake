# nl_add_test(<name> LABEL <component> SOURCES ... [LIBS ...])
# Linux: each test case is its own CTest test, listed when CTest runs (PRE_TEST), never at build time.
# Windows: the whole executable is one CTest test, run under Wine through the cross-compiling emulator.
# nl_add_lab_test(<name> LABEL <component> [WINE] ... COMMAND ...): a test in a test LAN (below).
include(GoogleTest)

# All trees run in one CTest pass (scripts/test.sh), and CTest mixes up the properties of equally named
# tests across trees: every test name of the Windows tree starts with "win.", of a sanitizer tree with
# "asan." or "tsan." (cmake/Sanitizers.cmake). Use NL_TEST_PREFIX in plain add_test() and fixture names too.
if(WIN32)
  set(NL_TEST_PREFIX "win.")
else()
  set(NL_TEST_PREFIX "${NL_SANITIZER_TEST_PREFIX}")
endif()

# The slots of the CTest run (-j) a timing-sensitive lab test takes: below 8 cores all of them (it
# runs alone; CTest caps it at -j), with more 4, so that a few run side by side, each in a test LAN
# of its own. scripts/test.sh gives the cores it runs CTest on (its -j), which may be fewer than the
# machine's.
cmake_host_system_information(RESULT nl_machine_cores QUERY NUMBER_OF_LOGICAL_CORES)
set(NL_TEST_CORES ${nl_machine_cores} CACHE STRING "Cores the tests run on")
if(NL_TEST_CORES LESS 8)
  set(NL_LAB_PROCESSORS ${NL_TEST_CORES})
else()
  set(NL_LAB_PROCESSORS 4)
endif()
# A hostile flood keeps a core busy sending: it leaves more of the machine to itself.
math(EXPR NL_FLOOD_PROCESSORS "${NL_LAB_PROCESSORS} * 2")
# The long labs carry a COST of about their seconds, so that CTest starts them first and the short
# ones fill in beside them, even on a fresh machine without timings of earlier runs.

function(nl_add_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} nl_common nl_test_support GTest::gtest GTest::gmock
    GTest::gtest_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(WIN32)
    add_test(NAME ${NL_TEST_PREFIX}${name} COMMAND ${name})
    set_tests_properties(${NL_TEST_PREFIX}${name} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${NL_TEST_PREFIX}"
      PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()

# nl_add_lab_test(<name> LABEL <component> [WINE] [TIMEOUT <s>] [PROCESSORS <n>] [COST <s>]
#                 COMMAND <cmd> [args...])
# A test that needs the test LAN (tests/lan: root, `ip netns`). Labels <component> and `lan` (what
# scripts/test.sh runs tree by tree), exit 77 = skipped where no lab can run, NETLAB (the CLI) and
# NETLAB_TIMEOUT=60 in the environment, and PYTHONPATH with tests/lan (lanlab) and tests/support
# (checks, query_watch, ...) for the Python drivers. The command brings its own lab:
#   COMMAND ${NL_NETLAB} run --publish <device.json> -- <script> ...   (lab name in $NETLAB_LAB)
# or a driver that runs `lanlab.Lab.up()` / `lab=$("$NETLAB" up --owner $$)` and tears it down.
# WINE: in the Windows tree `--emulator <cmake/wine-run.sh>` is appended, with which the driver
# runs the program under Wine in a private prefix inside the lab. Every such test first has the labs
# left by killed runs removed (`netlab down --all`, the fixture lab.remove_leftover_labs).
set(NL_NETLAB ${CMAKE_SOURCE_DIR}/tests/lan/netlab)
set(NL_TEST_PYTHONPATH "${CMAKE_SOURCE_DIR}/tests/lan:${CMAKE_SOURCE_DIR}/tests/support")
if(WIN32)
  set(NL_WINE_ARGS --emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()

function(nl_add_lab_test name)
  cmake_parse_arguments(ARG "WINE" "LABEL;TIMEOUT;PROCESSORS;COST" "COMMAND" ${ARGN})
  if(NOT ARG_LABEL OR NOT ARG_COMMAND OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "nl_add_lab_test(${name}): LABEL and COMMAND needed, unknown: ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 180)
  endif()
  get_property(have_cleanup GLOBAL PROPERTY NL_LAN_LEFTOVERS_TEST)
  if(NOT have_cleanup)
    add_test(NAME ${NL_TEST_PREFIX}lab.remove_leftover_labs COMMAND ${NL_NETLAB} down --all)
    set_tests_properties(${NL_TEST_PREFIX}lab.remove_leftover_labs PROPERTIES
      FIXTURES_SETUP ${NL_TEST_PREFIX}netlab LABELS lan SKIP_RETURN_CODE 77 TIMEOUT 60)
    set_property(GLOBAL PROPERTY NL_LAN_LEFTOVERS_TEST ON)
  endif()
  set(command ${ARG_COMMAND})
  if(ARG_WINE)
    list(APPEND command ${NL_WINE_ARGS})
  endif()
  set(labels ${ARG_LABEL} lan)
  list(REMOVE_DUPLICATES labels)
  set(test ${NL_TEST_PREFIX}${name})
  add_test(NAME ${test} COMMAND ${command})
  set_tests_properties(${test} PROPERTIES
    LABELS "${labels}"
    FIXTURES_REQUIRED ${NL_TEST_PREFIX}netlab
    SKIP_RETURN_CODE 77
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "NETLAB=${NL_NETLAB};NETLAB_TIMEOUT=60;PYTHONPATH=${NL_TEST_PYTHONPATH}")
  foreach(property IN ITEMS PROCESSORS COST)
    if(DEFINED ARG_${property})
      set_tests_properties(${test} PROPERTIES ${property} ${ARG_${property}})
    endif()
  endforeach()
endfunction()
