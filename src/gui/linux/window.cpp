// The window on Linux: GLFW with an OpenGL 3 context (X11; Wayland through XWayland).
#include "gui/window.h"

#include "gui/linux/glfw_window.h"
#include "gui/system_fonts.h"
#include "gui/toolkit_context.h"
#include "gui/ui.h"

namespace nl::gui {

Result<Ok> run_window(const WindowOptions& options, const AppFactory& make_app) {
  GlfwSession session;
  if (!session.ok) return make_error("could not open a window: " + glfw_error_text());

  const float scale = primary_monitor_scale();
  auto window = create_window(options, scale);
  if (!window) return window.error();

  ToolkitContext context;
  ToolkitBackends backends;
  if (auto ready = init_backends(window->get(), backends); !ready) return ready;

  Ui ui(scale, options.capture_supported, open_system_fonts());
  std::unique_ptr<App> app = make_app(ui);
  if (!app) return make_error("the application could not be built");

  while (!glfwWindowShouldClose(window->get()) && !ui.close_requested()) {
    draw_frame(window->get(), ui, *app);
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
