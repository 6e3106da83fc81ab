// What the blocking and the pumped window share on Linux: the GLFW session, a window with its
// OpenGL 3 context current, the toolkit's backends on it, and one drawn frame.
#pragma once

#include <GLFW/glfw3.h>

#include <memory>
#include <string>

#include "common/result.h"
#include "gui/toolkit_context.h"
#include "gui/window.h"

namespace nl::gui {

class Ui;

std::string glfw_error_text();

// glfwInit for a scope; glfwTerminate at its end, which also closes the display connection.
struct GlfwSession {
  bool ok = glfwInit() == GLFW_TRUE;
  GlfwSession() = default;
  GlfwSession(const GlfwSession&) = delete;
  GlfwSession& operator=(const GlfwSession&) = delete;
  ~GlfwSession() {
    if (ok) glfwTerminate();
  }
};

struct WindowDeleter {
  void operator()(GLFWwindow* window) const { glfwDestroyWindow(window); }
};
using WindowPtr = std::unique_ptr<GLFWwindow, WindowDeleter>;

// Physical pixels per point, from the desktop (Xft.dpi on X11).
float primary_monitor_scale();

// The window sized in points times `scale`, its icon set and its context current.
Result<WindowPtr> create_window(const WindowOptions& options, float scale);

// The toolkit's GLFW and OpenGL backends on `window`, recorded in `backends` for their shutdown.
Result<Ok> init_backends(GLFWwindow* window, ToolkitBackends& backends);

// One new-frame, update, render and swap.
void draw_frame(GLFWwindow* window, Ui& ui, App& app);

}  // namespace nl::gui
