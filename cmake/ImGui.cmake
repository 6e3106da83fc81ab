# Dear ImGui compiled from Debian's source package (scripts/fetch-imgui.sh unpacks it into third_party/).
# 32-bit ImWchar: the 16-bit default cannot show characters beyond the BMP such as U+1F512.
set(NL_IMGUI_DIR ${CMAKE_SOURCE_DIR}/third_party/imgui CACHE PATH "Dear ImGui sources")
if(NOT EXISTS ${NL_IMGUI_DIR}/imgui.cpp)
  message(FATAL_ERROR "Dear ImGui sources missing at ${NL_IMGUI_DIR}: run scripts/install-deps.sh")
endif()

add_library(nl_imgui STATIC
  ${NL_IMGUI_DIR}/imgui.cpp
  ${NL_IMGUI_DIR}/imgui_draw.cpp
  ${NL_IMGUI_DIR}/imgui_tables.cpp
  ${NL_IMGUI_DIR}/imgui_widgets.cpp
  ${NL_IMGUI_DIR}/backends/imgui_impl_opengl3.cpp)
# Third-party code: its own warnings are not ours to fix.
target_compile_options(nl_imgui PRIVATE -w)
if(NL_SANITIZE)
  # The GL loader's union declares its pointer array one entry short of its 54 names; the struct beside
  # it in the union covers the memory, but UBSan's bounds check stops at the array's declared size.
  set_source_files_properties(${NL_IMGUI_DIR}/backends/imgui_impl_opengl3.cpp PROPERTIES
    COMPILE_OPTIONS -fno-sanitize=bounds)
endif()
target_include_directories(nl_imgui SYSTEM PUBLIC ${NL_IMGUI_DIR} ${NL_IMGUI_DIR}/backends)
target_compile_definitions(nl_imgui PUBLIC IMGUI_USE_WCHAR32 IMGUI_DISABLE_OBSOLETE_FUNCTIONS)
if(WIN32)
  target_sources(nl_imgui PRIVATE ${NL_IMGUI_DIR}/backends/imgui_impl_win32.cpp)
  target_link_libraries(nl_imgui PUBLIC opengl32 gdi32 dwmapi)
elseif(TARGET glfw AND TARGET OpenGL::GL)
  target_sources(nl_imgui PRIVATE ${NL_IMGUI_DIR}/backends/imgui_impl_glfw.cpp)
  target_link_libraries(nl_imgui PUBLIC glfw OpenGL::GL ${CMAKE_DL_LIBS})
else()
  message(FATAL_ERROR "GLFW and OpenGL development files are missing: run scripts/install-deps.sh")
endif()
