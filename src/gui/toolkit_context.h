// The toolkit's context and its backends for one window's life: made in this order, shut down in
// the reverse one, whichever way the window's run ends.
#pragma once

#include <imgui.h>
#include <imgui_impl_opengl3.h>

namespace nl::gui {

struct ToolkitContext {
  ToolkitContext() {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;  // nothing saved or restored between runs
  }
  ~ToolkitContext() { ImGui::DestroyContext(); }
  ToolkitContext(const ToolkitContext&) = delete;
  ToolkitContext& operator=(const ToolkitContext&) = delete;
};

// The window system's backend (GLFW or Win32) and the OpenGL 3 renderer.
struct ToolkitBackends {
  void (*platform_shutdown)() = nullptr;  // set once the platform backend is up
  bool opengl = false;
  ~ToolkitBackends() {
    if (opengl) ImGui_ImplOpenGL3_Shutdown();
    if (platform_shutdown) platform_shutdown();
  }
};

}  // namespace nl::gui
