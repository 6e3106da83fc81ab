# nl_add_test(<name> LABEL <component> SOURCES ... [LIBS ...])
# Linux: each test case is its own CTest test, listed when CTest runs (PRE_TEST), never at build time.
# Windows: the whole executable is one CTest test, run under Wine through the cross-compiling emulator.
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
