// The window on Linux: GLFW with an OpenGL 3 context (X11; Wayland through XWayland).
#include "gui/window.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <cmath>

#include "gui/system_fonts.h"
#include "gui/toolkit_context.h"
#include "gui/ui.h"

namespace nl::gui {

namespace {

std::string glfw_error_text() {
  const char* description = nullptr;
  glfwGetError(&description);
  return description ? description : "no reason given";
}

struct GlfwSession {
  bool ok = glfwInit() == GLFW_TRUE;
  ~GlfwSession() {
    if (ok) glfwTerminate();
  }
};

struct WindowHandle {
  GLFWwindow* window;
  ~WindowHandle() {
    if (window) glfwDestroyWindow(window);
  }
};

float primary_monitor_scale() {
  float x = 1, y = 1;
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(monitor, &x, &y);
  return x > 0 ? x : 1;
}

}  // namespace

Result<Ok> run_window(const WindowOptions& options, const AppFactory& make_app) {
  GlfwSession session;
  if (!session.ok) return make_error("could not open a window: " + glfw_error_text());

  // The display scale comes from the desktop (Xft.dpi on X11); the window is sized in pixels.
  const float scale = primary_monitor_scale();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_DECORATED, options.decorated ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUSED, options.activate ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUS_ON_SHOW, options.activate ? GLFW_TRUE : GLFW_FALSE);
  WindowHandle handle{glfwCreateWindow(static_cast<int>(std::lround(options.inner_width * scale)),
                                       static_cast<int>(std::lround(options.inner_height * scale)),
                                       options.title.c_str(), nullptr, nullptr)};
  if (!handle.window) return make_error("could not open a window: " + glfw_error_text());
  GLFWwindow* window = handle.window;
  if (options.icon && options.icon->width > 0) {
    GLFWimage icon{options.icon->width, options.icon->height,
                   const_cast<unsigned char*>(options.icon->pixels.data())};
    glfwSetWindowIcon(window, 1, &icon);
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(0);  // updates are paced by their own redraw requests

  ToolkitContext context;
  ToolkitBackends backends;
  if (ImGui_ImplGlfw_InitForOpenGL(window, true))
    backends.platform_shutdown = ImGui_ImplGlfw_Shutdown;
  backends.opengl = backends.platform_shutdown && ImGui_ImplOpenGL3_Init("#version 130");
  if (!backends.opengl) return make_error("could not set up OpenGL drawing for the window");

  Ui ui(scale, options.capture_supported, open_system_fonts());
  std::unique_ptr<App> app = make_app(ui);
  if (!app) return make_error("the application could not be built");

  while (!glfwWindowShouldClose(window) && !ui.close_requested()) {
    if (ui.prepare_fonts()) {
      ImGui_ImplOpenGL3_DestroyFontsTexture();
      ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    ui.run_update(*app);
    ImGui::Render();

    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    ui.after_render(width, height);
    glfwSwapBuffers(window);

    // Sleep until the next requested update or until input arrives.
    if (ui.close_requested()) break;
    if (const auto due = ui.next_update()) {
      const std::chrono::duration<double> left = *due - Clock::now();
      if (left.count() > 0) glfwWaitEventsTimeout(left.count());
      glfwPollEvents();
    } else {
      glfwWaitEvents();
    }
  }
  app.reset();  // the application goes before the toolkit context it draws with
  return Ok{};
}

}  // namespace nl::gui
