# Smoke runs of the libFuzzer targets (preset linux-fuzz): each runs briefly on its seed corpus
# (NL_FUZZ_SMOKE_SECONDS, default 20), as a CTest labelled `fuzz`. New inputs go to a scratch
# folder in the build tree, never into the corpus in the source tree.
set(NL_FUZZ_SMOKE_SECONDS 20 CACHE STRING "Seconds each fuzzer runs in its CTest smoke run")
set(nl_fuzz_smoke
  "mdns_parse_fuzzer|mdns/corpus|"
  "mdns_engine_fuzzer|mdns/engine_corpus|"
  "url_fuzzer|url/corpus|url/url.dict"
  "text_fuzzer|text/corpus|")
add_custom_target(fuzz_smoke_targets)  # what the smoke runs need, for builds of just these
foreach(entry IN LISTS nl_fuzz_smoke)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 fuzzer)
  list(GET fields 1 corpus)
  list(GET fields 2 dict)
  if(NOT TARGET ${fuzzer} OR NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${corpus})
    message(FATAL_ERROR "fuzz smoke run of ${fuzzer}: no such target or no corpus ${corpus}")
  endif()
  add_dependencies(fuzz_smoke_targets ${fuzzer})
  set(args -max_total_time=${NL_FUZZ_SMOKE_SECONDS} -timeout=10 -rss_limit_mb=2048)
  if(dict)
    list(APPEND args -dict=${CMAKE_CURRENT_SOURCE_DIR}/${dict})
  endif()
  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/smoke/${fuzzer})
  file(MAKE_DIRECTORY ${scratch})
  add_test(NAME ${NL_TEST_PREFIX}fuzz.${fuzzer}.smoke
    COMMAND $<TARGET_FILE:${fuzzer}> ${args} ${scratch} ${CMAKE_CURRENT_SOURCE_DIR}/${corpus})
  math(EXPR limit "${NL_FUZZ_SMOKE_SECONDS} + 120")
  set_tests_properties(${NL_TEST_PREFIX}fuzz.${fuzzer}.smoke PROPERTIES LABELS fuzz TIMEOUT ${limit})
endforeach()
