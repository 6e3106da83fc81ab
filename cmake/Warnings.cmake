# nl_warnings: the warning set every project target uses (dependencies are built without it).
add_library(nl_warnings INTERFACE)
target_compile_options(nl_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough -Wformat=2)
if(NL_WERROR)
  target_compile_options(nl_warnings INTERFACE -Werror)
endif()
# GCC 12 reports -Wrestrict falsely on inlined std::string concatenation at -O3 (GCC bug 105329).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(nl_warnings INTERFACE -Wno-restrict)
endif()
