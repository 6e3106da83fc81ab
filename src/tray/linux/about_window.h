// The about box on Linux as a small window of the toolkit, pumped by the tray's event loop through
// the display connection's descriptor, so the menu and the bus stay served while it is open.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "common/result.h"
#include "tray/linux/tray_facility.h"
#include "tray/tray_facility.h"

namespace nl::gui {
class PumpedWindow;
}

namespace nl::tray {

inline constexpr char kAboutWindowTitle[] = "About Netlantern";

class AboutWindow {
 public:
  explicit AboutWindow(DescriptorWatcher watcher);
  ~AboutWindow();
  AboutWindow(const AboutWindow&) = delete;
  AboutWindow& operator=(const AboutWindow&) = delete;

  // Raises the window when it is open, else opens it. An error when no display can be opened:
  // the caller falls back to the notification.
  Result<Ok> show(const AboutMetadata& about);

 private:
  void pump();
  void close();

  DescriptorWatcher watcher_;
  std::unique_ptr<gui::PumpedWindow> window_;
  std::optional<std::uint64_t> watch_;
};

}  // namespace nl::tray
