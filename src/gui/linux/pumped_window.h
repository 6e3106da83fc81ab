// A window that does not block: the caller's event loop watches its display connection and calls
// pump() whenever the descriptor is readable. Linux only; one at a time per process, since it owns
// the GLFW session (glfwInit on open, glfwTerminate when it goes).
#pragma once

#include <memory>

#include "common/result.h"
#include "gui/window.h"

namespace nl::gui {

class PumpedWindow {
 public:
  // Fails when no display can be opened (none set, or GLFW, the window or its context fails).
  static Result<std::unique_ptr<PumpedWindow>> open(const WindowOptions& options,
                                                    const AppFactory& make_app);
  ~PumpedWindow();
  PumpedWindow(const PumpedWindow&) = delete;
  PumpedWindow& operator=(const PumpedWindow&) = delete;

  // The display connection's descriptor: readable when the window has something to handle.
  int descriptor() const;
  // Handles what has arrived and draws when anything changed. False once the window was closed
  // (its close button, Escape, or the application asked); the caller then destroys it.
  bool pump();
  // Shows the window on top again and gives it the focus.
  void raise();

  struct State;

 private:
  explicit PumpedWindow(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace nl::gui
