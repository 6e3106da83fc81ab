/*
 * Keeps the state that passes between an application's updates and the loop that draws its window.
 * In each frame prepare_fonts comes first, then run_update, then after_render. A screenshot takes
 * several steps: send records the wish, a later run_update arms the capture, after_render reads
 * the pixels into captured_, and the next run_update moves them to delivered_ for take_screenshot.
 */
#include "gui/ui.h"

#include <imgui.h>

// The toolkit's own GL loader: the OpenGL backend has loaded it by the time a frame is drawn.
#include <imgui_impl_opengl3_loader.h>

#include "gui/font_atlas.h"
#include "gui/window.h"

namespace nl::gui {

Ui::Ui(float scale, bool capture_supported, std::unique_ptr<SystemFonts> system_fonts)
    : scale_(scale),
      capture_supported_(capture_supported),
      fonts_(std::make_unique<FontAtlas>(std::move(system_fonts), scale)) {}

Ui::~Ui() = default;

// Scaling starts from a fresh style, so repeated calls do not compound: at scale 2 a size of 8
// becomes 16 every time, never 32.
void Ui::set_theme(Theme theme) {
  ImGuiStyle style;
  if (theme == Theme::light) {
    ImGui::StyleColorsLight(&style);
  } else {
    ImGui::StyleColorsDark(&style);
  }
  style.ScaleAllSizes(scale_);
  ImGui::GetStyle() = style;
}

ImFont* Ui::font(float size_points) {
  return fonts_->font(size_points);
}

void Ui::use_text(std::string_view utf8) {
  fonts_->use_text(utf8);
}

// Empties the slot, so a second call in the same update gets nothing. A picture not taken is
// dropped at the next update.
std::optional<image::RgbaImage> Ui::take_screenshot() {
  return std::exchange(delivered_, std::nullopt);
}

void Ui::send(Command command) {
  switch (command) {
    case Command::screenshot:
      if (capture_supported_) screenshot_wanted_ = true;
      break;
    case Command::close:
      close_requested_ = true;
      break;
  }
}

// The earliest request wins: 500 ms and then 100 ms leaves 100 ms, in either order.
void Ui::request_update_after(std::chrono::milliseconds delay) {
  const auto due = Clock::now() + delay;
  if (!next_update_ || due < *next_update_) next_update_ = due;
}

bool Ui::prepare_fonts() {
  if (!fonts_->needs_rebuild()) return false;
  ImGuiIO& io = ImGui::GetIO();
  fonts_->rebuild(*io.Fonts);
  io.FontDefault = fonts_->font(kBodyTextSize);
  return true;
}

void Ui::run_update(App& app) {
  // A command sent during this update waits for the next one, because part of this frame may
  // already be laid out. Sent in update 1, it is captured after update 2 and delivered in update
  // 3.
  const bool wanted_before = screenshot_wanted_;
  delivered_ = std::exchange(captured_, std::nullopt);
  // Cleared first, so an application that wants regular updates must ask again in each one.
  next_update_.reset();
  app.update(*this);
  // The picture shows a frame painted after the command, with every glyph it needs in the atlas.
  capture_this_frame_ = wanted_before && screenshot_wanted_ && !fonts_->needs_rebuild();
}

void Ui::after_render(int framebuffer_width, int framebuffer_height) {
  // With an empty framebuffer the wish stays set, and a later frame can still serve it.
  if (!capture_this_frame_ || framebuffer_width <= 0 || framebuffer_height <= 0) return;
  capture_this_frame_ = false;
  screenshot_wanted_ = false;
  const auto width = static_cast<std::size_t>(framebuffer_width);
  const auto height = static_cast<std::size_t>(framebuffer_height);
  const std::size_t row_bytes = width * 4;
  std::vector<std::uint8_t> bottom_up(row_bytes * height);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, framebuffer_width, framebuffer_height, GL_RGBA, GL_UNSIGNED_BYTE,
               bottom_up.data());
  // GL rows start at the bottom; pictures start at the top.
  image::RgbaImage picture{framebuffer_width, framebuffer_height,
                           std::vector<std::uint8_t>(bottom_up.size())};
  for (std::size_t row = 0; row < height; ++row) {
    // With a height of 3, picture row 0 comes from row 2 of the read-back.
    std::copy_n(bottom_up.begin() + static_cast<std::ptrdiff_t>((height - 1 - row) * row_bytes),
                row_bytes, picture.pixels.begin() + static_cast<std::ptrdiff_t>(row * row_bytes));
  }
  captured_ = std::move(picture);
}

void wrapped_label(Ui& ui, std::string_view text) {
  ui.use_text(text);
  // Zero wraps at the right edge of the content region.
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
}

}  // namespace nl::gui
