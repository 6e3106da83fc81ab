/*
 * Keeps at most one about window and runs it from the tray's event loop. show opens the window and
 * watches its descriptor; each wake-up calls pump, which closes everything once the window reports
 * that it is done. window_ and watch_ are set and cleared together.
 */
#include "tray/linux/about_window.h"

#include <poll.h>

#include <string>
#include <utility>

#include "gui/linux/pumped_window.h"
#include "tray/linux/about_painter.h"

namespace nl::tray {

AboutWindow::AboutWindow(DescriptorWatcher watcher) : watcher_(std::move(watcher)) {}

AboutWindow::~AboutWindow() {
  close();
}

Result<Ok> AboutWindow::show(const AboutMetadata& about) {
  if (window_) {
    window_->raise();
    pump();
    return Ok{};
  }
  const AboutContent content = about_content(about);
  gui::WindowOptions options;
  options.title = kAboutWindowTitle;
  options.inner_width = kAboutWidth;
  options.inner_height = kAboutHeight;
  options.icon = content.icon.width > 0 ? &content.icon : nullptr;
  options.capture_supported = false;
  auto window = gui::PumpedWindow::open(
      options, [&content](gui::Ui& ui) { return make_about_app(ui, content); });
  if (!window) return window.error();
  auto watched = watcher_.watch((*window)->descriptor(), POLLIN, [this](short) { pump(); });
  if (!watched) return watched.error();  // the window goes with its result
  // Stored only after both steps succeeded, so a failed show leaves nothing open and can be tried
  // again.
  window_ = std::move(*window);
  watch_ = *watched;
  pump();  // what arrived while the window was made, and its first frames
  return Ok{};
}

void AboutWindow::pump() {
  if (window_ && !window_->pump()) close();
}

void AboutWindow::close() {
  // Unwatch first, while the window still holds the descriptor. Calling close again does nothing.
  if (watch_) watcher_.unwatch(*watch_);
  watch_.reset();
  window_.reset();
}

}  // namespace nl::tray
