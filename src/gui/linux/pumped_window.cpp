#include "gui/linux/pumped_window.h"

#include <optional>

#include "gui/linux/glfw_window.h"
#include "gui/system_fonts.h"
#include "gui/toolkit_context.h"
#include "gui/ui.h"

// Last: Xlib's macros (None, Status, ...) would clash with names above.
#include <X11/Xlib.h>

// GLFW's native access, declared here as glfw3native.h does: that header would also want the
// XRandR headers, of which nothing is used.
extern "C" Display* glfwGetX11Display(void);

namespace nl::gui {

namespace {

// Enough for a press and its release, a layout pass and a font added; bounded so that a stream of
// input cannot keep the caller's loop from its other work.
constexpr int kMaxFramesPerPump = 6;

}  // namespace

// Members in the order they are made; they go in reverse.
struct PumpedWindow::State {
  GlfwSession session;
  WindowPtr window;
  std::optional<ToolkitContext> context;
  ToolkitBackends backends;
  std::unique_ptr<Ui> ui;
  std::unique_ptr<App> app;
  bool changed = true;  // input, exposure or resizing since the last frame
  int descriptor = -1;
};

namespace {

PumpedWindow::State& state_of(GLFWwindow* window) {
  return *static_cast<PumpedWindow::State*>(glfwGetWindowUserPointer(window));
}

// Set before the toolkit's backend, which passes these on to them after its own handling.
void track_changes(GLFWwindow* window) {
  glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { state_of(w).changed = true; });
  glfwSetFramebufferSizeCallback(window,
                                 [](GLFWwindow* w, int, int) { state_of(w).changed = true; });
  glfwSetCursorPosCallback(window,
                           [](GLFWwindow* w, double, double) { state_of(w).changed = true; });
  glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { state_of(w).changed = true; });
  glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { state_of(w).changed = true; });
  glfwSetMouseButtonCallback(window,
                             [](GLFWwindow* w, int, int, int) { state_of(w).changed = true; });
  glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { state_of(w).changed = true; });
  // Escape closes here: the toolkit would miss a press and release that arrive together.
  glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int, int action, int) {
    state_of(w).changed = true;
    if (key == GLFW_KEY_ESCAPE && action == GLFW_PRESS) glfwSetWindowShouldClose(w, GLFW_TRUE);
  });
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned) { state_of(w).changed = true; });
}

}  // namespace

Result<std::unique_ptr<PumpedWindow>> PumpedWindow::open(const WindowOptions& options,
                                                         const AppFactory& make_app) {
  auto state = std::make_unique<State>();
  if (!state->session.ok) return make_error("could not open a window: " + glfw_error_text());
  Display* display = glfwGetX11Display();
  if (display == nullptr) return make_error("could not open a window: no X11 display");
  state->descriptor = XConnectionNumber(display);

  const float scale = primary_monitor_scale();
  auto window = create_window(options, scale);
  if (!window) return window.error();
  state->window = std::move(*window);
  glfwSetWindowUserPointer(state->window.get(), state.get());
  track_changes(state->window.get());

  state->context.emplace();
  if (auto ready = init_backends(state->window.get(), state->backends); !ready)
    return ready.error();
  state->ui = std::make_unique<Ui>(scale, options.capture_supported, open_system_fonts());
  state->app = make_app(*state->ui);
  if (!state->app) return make_error("the application could not be built");
  return std::unique_ptr<PumpedWindow>(new PumpedWindow(std::move(state)));
}

PumpedWindow::PumpedWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}

PumpedWindow::~PumpedWindow() = default;

int PumpedWindow::descriptor() const {
  return state_->descriptor;
}

bool PumpedWindow::pump() {
  State& s = *state_;
  GLFWwindow* window = s.window.get();
  glfwPollEvents();
  // A change takes two frames: the toolkit lays out and takes input on the first.
  int frames_left = s.changed ? 2 : 0;
  for (int frame = 0; frame < kMaxFramesPerPump && frames_left > 0; ++frame, --frames_left) {
    if (glfwWindowShouldClose(window) || s.ui->close_requested()) return false;
    s.changed = false;
    draw_frame(window, *s.ui, *s.app);
    // The swap may have read events off the connection: handled now, they cannot wait for the
    // descriptor, which no longer shows them.
    glfwPollEvents();
    if (s.changed) frames_left = 2;
  }
  return !glfwWindowShouldClose(window) && !s.ui->close_requested();
}

void PumpedWindow::raise() {
  glfwShowWindow(state_->window.get());
  glfwFocusWindow(state_->window.get());
  state_->changed = true;
}

}  // namespace nl::gui
