/*
 * Takes a picture of the menu preview without user action. The entry function describes the window
 * and supplies a factory for the app; each update then paints a frame and moves a short sequence
 * along: wait, request a picture once, pick it up on a later update, save it, close. The frame
 * counter and the request flag carry that sequence between updates.
 */
#include "preview/screenshot_mode.h"

#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gui/ui.h"
#include "icon/app_icon.h"
#include "image/image_file.h"
#include "preview/menu_preview.h"
#include "tray/launch_at_login.h"

namespace nl::preview {

namespace {

constexpr ImU32 kPanelFill = IM_COL32(241, 241, 239, 255);
constexpr float kPanelMargin = 10;  // points

// Ends the process at once: the window and the session are not closed in order.
[[noreturn]] void exit_with_message(const std::string& message) {
  // _Exit runs no destructors or exit handlers and need not flush streams, hence the explicit
  // flush.
  std::fputs((message + "\n").c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

MenuPreviewApp::MenuPreviewApp(discovery::SiteDiscovery discovery,
                               std::filesystem::path output_path)
    : discovery_(std::move(discovery)), output_path_(std::move(output_path)) {}

void MenuPreviewApp::update(gui::Ui& ui) {
  discovery_.poll();
  ++frames_;
  std::vector<discovery::DiscoveredSite> sites = discovery_.snapshot();

  const float scale = ui.scale();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding,
                      ImVec2(kPanelMargin * scale, kPanelMargin * scale));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, kPanelFill);
  constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                           ImGuiWindowFlags_NoSavedSettings |
                                           ImGuiWindowFlags_NoBringToFrontOnFocus;
  ImGui::Begin("menu preview", nullptr, kPanelFlags);
  // Begin has already read these, so they are dropped before painting and affect the panel alone;
  // the 3 must match the style variables pushed.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  paint_menu_preview(std::move(sites), ui, tray::is_launch_at_login_enabled);
  ImGui::End();

  // Tested before the limit, so a picture that turns up on update 721 is still saved. The request
  // goes out on update 120; updates 121 to 720 without a picture pass through every branch.
  if (std::optional<image::RgbaImage> picture = ui.take_screenshot()) {
    if (auto written = image::write_image_file(output_path_, *picture); !written) {
      exit_with_message("Could not save screenshot: " + written.error().message);
    }
    ui.send(gui::Command::close);
  } else if (frames_ >= kScreenshotFrame && !screenshot_requested_) {
    screenshot_requested_ = true;
    ui.send(gui::Command::screenshot);
  } else if (frames_ > kLastFrameWithoutPicture) {
    exit_with_message("Screenshot timed out");
  }
  // At 16 ms apart, 120 updates take about 1.9 seconds and 720 about 11.5.
  ui.request_update_after(kRedrawInterval);
}

Result<Ok> run_screenshot_mode(const std::filesystem::path& output_path,
                               const WindowRunner& run_window) {
  const image::RgbaImage icon = icon::application_icon();
  gui::WindowOptions options;
  options.title = std::string(kPreviewTitle);
  options.inner_width = kPreviewWidth;
  options.inner_height = kPreviewHeight;
  options.decorated = false;
  options.activate = false;
  // Only a pointer is handed over, so the icon must stay alive until run_window returns.
  options.icon = &icon;
  return run_window(options, [&output_path](gui::Ui& ui) -> std::unique_ptr<gui::App> {
    ui.set_theme(gui::Theme::light);
    return std::make_unique<MenuPreviewApp>(discovery::SiteDiscovery::start(), output_path);
  });
}

}  // namespace nl::preview
