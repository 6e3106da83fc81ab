/*
 * Opens a GLFW window with an OpenGL context, attaches the ImGui backends to it and draws single
 * frames. The calls depend on that order: create_window() leaves the context current,
 * init_backends() needs it for OpenGL, and draw_frame() needs both backends running. Failures come
 * back as results with a text.
 */
#include "gui/linux/glfw_window.h"

#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <cmath>

#include "gui/ui.h"

namespace nl::gui {

std::string glfw_error_text() {
  const char* description = nullptr;
  // Reading the error also clears it, so this has to be called once, straight after the failing
  // call.
  glfwGetError(&description);
  return description ? description : "no reason given";
}

float primary_monitor_scale() {
  float x = 1, y = 1;
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(monitor, &x, &y);
  // Without a monitor the initial 1 stands; a failed query can leave 0, which would give a window
  // of no size.
  return x > 0 ? x : 1;
}

Result<WindowPtr> create_window(const WindowOptions& options, float scale) {
  // Hints apply only to windows created after them, so they all precede glfwCreateWindow.
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_DECORATED, options.decorated ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUSED, options.activate ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUS_ON_SHOW, options.activate ? GLFW_TRUE : GLFW_FALSE);
  // Rounded to whole pixels: 401 points at scale 1.25 is 501.25, so 501.
  WindowPtr window(glfwCreateWindow(static_cast<int>(std::lround(options.inner_width * scale)),
                                    static_cast<int>(std::lround(options.inner_height * scale)),
                                    options.title.c_str(), nullptr, nullptr));
  if (!window) return make_error("could not open a window: " + glfw_error_text());
  if (options.icon && options.icon->width > 0) {
    GLFWimage icon{options.icon->width, options.icon->height,
                   const_cast<unsigned char*>(options.icon->pixels.data())};
    // GLFW copies the pixels during the call, so the icon may be freed afterwards.
    glfwSetWindowIcon(window.get(), 1, &icon);
  }
  glfwMakeContextCurrent(window.get());
  // Acts on the current context, hence after the line above.
  glfwSwapInterval(0);  // updates are paced by their own redraw requests
  return window;
}

Result<Ok> init_backends(GLFWwindow* window, ToolkitBackends& backends) {
  // Recorded at once, so that the platform backend can still be shut down if the OpenGL one fails
  // next.
  if (ImGui_ImplGlfw_InitForOpenGL(window, true))
    backends.platform_shutdown = ImGui_ImplGlfw_Shutdown;
  backends.opengl = backends.platform_shutdown && ImGui_ImplOpenGL3_Init("#version 130");
  if (!backends.opengl) return make_error("could not set up OpenGL drawing for the window");
  return Ok{};
}

void draw_frame(GLFWwindow* window, Ui& ui, App& app) {
  // The old texture is replaced before the new frame begins, so this frame already draws with the
  // rebuilt glyphs.
  if (ui.prepare_fonts()) {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  ui.run_update(app);
  ImGui::Render();

  int width = 0, height = 0;
  glfwGetFramebufferSize(window, &width, &height);
  glViewport(0, 0, width, height);
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  // Runs before the swap, while the back buffer still holds this frame; after it the contents are
  // undefined.
  ui.after_render(width, height);
  glfwSwapBuffers(window);
}

}  // namespace nl::gui
