# NL_SANITIZE: a -fsanitize= list (e.g. "address,undefined", "thread") for every target of the tree.
# A sanitizer tree runs in the same CTest pass as the plain ones (scripts/test.sh), so its tests get a
# name prefix of their own (NL_SANITIZER_TEST_PREFIX, used by cmake/Testing.cmake).
set(NL_SANITIZE "" CACHE STRING "Comma-separated -fsanitize= list for every target")
set(NL_SANITIZER_TEST_PREFIX "")
if(NOT NL_SANITIZE)
  return()
endif()

add_compile_options(-fsanitize=${NL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
add_link_options(-fsanitize=${NL_SANITIZE})

string(REPLACE "," ";" nl_sanitizers "${NL_SANITIZE}")
if("address" IN_LIST nl_sanitizers)
  set(NL_SANITIZER_TEST_PREFIX "asan.")
elseif("thread" IN_LIST nl_sanitizers)
  set(NL_SANITIZER_TEST_PREFIX "tsan.")
elseif("memory" IN_LIST nl_sanitizers)
  set(NL_SANITIZER_TEST_PREFIX "msan.")
else()
  set(NL_SANITIZER_TEST_PREFIX "san.")
endif()

# Every executable gets the run-time defaults of sanitizer_defaults.cpp (a report ends the program with
# a failing exit status), wherever it runs: under CTest, in a lab namespace, or by hand. Executables
# are only known once the whole tree is read, hence the deferred call.
add_library(nl_sanitizer_defaults OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.cpp)
target_link_libraries(nl_sanitizer_defaults PRIVATE nl_warnings)
function(nl_sanitizer_defaults_in dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(imported ${target} IMPORTED)
    if(type STREQUAL "EXECUTABLE" AND NOT imported)
      target_link_libraries(${target} PRIVATE nl_sanitizer_defaults)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    nl_sanitizer_defaults_in(${subdir})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL nl_sanitizer_defaults_in ${CMAKE_SOURCE_DIR})
