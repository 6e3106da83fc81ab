# Third-party code, all from Debian: packages for Linux, sources compiled here for Windows.

# GoogleTest from Debian's source tree, so both targets build it the same way.
set(NL_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
if(NOT EXISTS ${NL_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources missing at ${NL_GTEST_SOURCE}: run scripts/install-deps.sh")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${NL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL SYSTEM)

# stb_image / stb_image_write: header-only; /usr/include/stb holds nothing else, so mingw can use it too.
add_library(nl_stb INTERFACE)
target_include_directories(nl_stb SYSTEM INTERFACE /usr/include/stb)

find_package(Threads REQUIRED)
if(NOT WIN32)
  find_package(benchmark QUIET)
  find_package(glfw3 QUIET)
  find_package(OpenGL QUIET)
endif()

include(ImGui)
