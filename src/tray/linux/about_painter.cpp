/*
 * Draws the about window with Dear ImGui and converts the about metadata into what it shows.
 * make_about_app builds the app from an AboutContent, and update then redraws everything each
 * frame in a fixed order: icon, text beside it, close button. The order counts, because each part
 * is placed from the cursor the one before left. Sizes are in points and are multiplied by the
 * ui's scale when used.
 */
#include "tray/linux/about_painter.h"

#include <imgui.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "gui/linux/texture.h"
#include "gui/ui.h"
#include "tray/linux/tray_facility_menu.h"

namespace nl::tray {

namespace {

constexpr float kMargin = 20;  // points, around the window and between icon and text
constexpr float kIconSize = 128;
constexpr float kNameTextSize = 24;
constexpr float kBodyTextSize = 14;
constexpr float kButtonWidth = 96;
constexpr char kCloseLabel[] = "Close";
// Does not follow the theme; make_about_app sets the light one.
constexpr ImU32 kVersionColour = IM_COL32(110, 110, 110, 255);

class AboutApp : public gui::App {
 public:
  // Keeps its own copy of the content, so the caller's may go once the app is made. An icon of
  // width 0 gets no texture.
  explicit AboutApp(const AboutContent& content) : content_(content) {
    if (content_.icon.width > 0) icon_.emplace(content_.icon);
  }

  void update(gui::Ui& ui) override {
    const float scale = ui.scale();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // Set anew each frame, so that the one ImGui window keeps covering the whole native window
    // after a resize.
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    // Three pushes here, taken back together by PopStyleVar(3); the two counts must agree.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kMargin * scale, kMargin * scale));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    constexpr ImGuiWindowFlags kFlags =
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
    ImGui::Begin("about", nullptr, kFlags);
    ImGui::PopStyleVar(3);
    paint_icon(scale);
    paint_text(ui);
    paint_close_button(ui);
    ImGui::End();
  }

 private:
  void paint_icon(float scale) {
    const ImVec2 size(kIconSize * scale, kIconSize * scale);
    if (icon_) {
      ImGui::Image(icon_->id(), size);
    } else {
      // Takes up the icon's space, so the text column starts at the same place with or without
      // one.
      ImGui::Dummy(size);
    }
    ImGui::SameLine(0.0f, kMargin * scale);
  }

  void paint_text(gui::Ui& ui) {
    // The column's height is left free: the button keeps to the bottom edge whatever it takes.
    ImGui::BeginGroup();
    ImGui::PushFont(ui.font(kNameTextSize));
    gui::wrapped_label(ui, content_.name);
    ImGui::PopFont();
    ImGui::PushFont(ui.font(kBodyTextSize));
    ImGui::PushStyleColor(ImGuiCol_Text, kVersionColour);
    gui::wrapped_label(ui, "Version " + content_.version);
    ImGui::PopStyleColor();
    ImGui::Spacing();
    gui::wrapped_label(ui, content_.comments);
    ImGui::PopFont();
    ImGui::EndGroup();
  }

  void paint_close_button(gui::Ui& ui) {
    const float scale = ui.scale();
    // Pushed before measuring, since GetFrameHeight depends on the current font.
    ImGui::PushFont(ui.font(kBodyTextSize));
    ui.use_text(kCloseLabel);
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 size(kButtonWidth * scale, ImGui::GetFrameHeight());
    const ImVec2 window_size = ImGui::GetWindowSize();
    // The larger height wins: if the text ends at 260 and the bottom place is 210, the button goes
    // to 260 instead of over the text.
    ImGui::SetCursorPos(
        ImVec2(window_size.x - style.WindowPadding.x - size.x,
               std::max(ImGui::GetCursorPosY(), window_size.y - style.WindowPadding.y - size.y)));
    if (ImGui::Button(kCloseLabel, size)) ui.send(gui::Command::close);
    // Refers to the item submitted last, so it has to follow the button directly.
    ImGui::SetItemDefaultFocus();
    ImGui::PopFont();
  }

  AboutContent content_;
  std::optional<gui::Texture> icon_;  // made and deleted while the window's context is current
};

}  // namespace

AboutContent about_content(const AboutMetadata& about) {
  AboutContent content{about.name, about.version, about.comments, {}};
  // The cast gives null for a missing icon or one of another kind, and the content's icon then
  // stays empty.
  if (const auto* icon = dynamic_cast<const sni::BusMenuIcon*>(about.icon.get())) {
    content.icon = image::RgbaImage{icon->width, icon->height, icon->rgba};
  }
  return content;
}

std::unique_ptr<gui::App> make_about_app(gui::Ui& ui, const AboutContent& content) {
  ui.set_theme(gui::Theme::light);
  return std::make_unique<AboutApp>(content);
}

}  // namespace nl::tray
