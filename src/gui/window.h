// One native window running the immediate-mode GUI toolkit over OpenGL. An application object,
// built once the toolkit context exists, is updated once per frame and talks to the window only
// through the `Ui` it is given: commands (screenshot, close), redraw requests, fonts and events.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "image/rgba_image.h"

namespace nl::gui {

class Ui;

struct WindowOptions {
  std::string title;      // also the application name
  float inner_width = 0;  // client area in points; the window is this times the display scale
  float inner_height = 0;
  bool decorated = true;  // title bar and border
  bool activate = true;   // takes the keyboard focus and comes to the front when shown
  const image::RgbaImage* icon = nullptr;
  // Off: the screenshot command is taken and never answered (a toolkit without capture).
  bool capture_supported = true;
};

class App {
 public:
  virtual ~App() = default;
  // Once per frame, between the toolkit's new-frame and render steps.
  virtual void update(Ui& ui) = 0;
};

using AppFactory = std::function<std::unique_ptr<App>(Ui& ui)>;

// Blocks until the window has closed; an error when the window, its GL context or the event loop
// cannot be created or fails.
Result<Ok> run_window(const WindowOptions& options, const AppFactory& make_app);

}  // namespace nl::gui
