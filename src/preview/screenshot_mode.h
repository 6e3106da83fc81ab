// The --screenshot mode: a borderless window paints the menu preview while its own discovery
// session browses; after 120 updates it asks for a picture of the window and writes it to a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "common/result.h"
#include "discovery/session.h"
#include "gui/window.h"

namespace nl::preview {

inline constexpr std::string_view kPreviewTitle = "Netlantern menu preview";
inline constexpr float kPreviewWidth = 380;   // points
inline constexpr float kPreviewHeight = 340;  // points
inline constexpr std::uint64_t kScreenshotFrame = 120;
inline constexpr std::uint64_t kLastFrameWithoutPicture = 720;
inline constexpr std::chrono::milliseconds kRedrawInterval{16};

class MenuPreviewApp : public gui::App {
 public:
  MenuPreviewApp(discovery::SiteDiscovery discovery, std::filesystem::path output_path);
  void update(gui::Ui& ui) override;

 private:
  discovery::SiteDiscovery discovery_;
  std::filesystem::path output_path_;
  std::uint64_t frames_ = 0;
  bool screenshot_requested_ = false;
};

// The window toolkit's entry, replaceable so a test can run the mode on a toolkit without capture.
using WindowRunner = std::function<Result<Ok>(const gui::WindowOptions&, const gui::AppFactory&)>;

// Returns once the window has closed (the picture is written), or an error when the window cannot
// be run. A picture that cannot be written, or none by update 721, ends the process with status 1.
Result<Ok> run_screenshot_mode(const std::filesystem::path& output_path,
                               const WindowRunner& run_window = gui::run_window);

}  // namespace nl::preview
