// What an application sees of its window during an update: the display scale, fonts by size,
// the frame's screenshot events, commands to the window and redraw requests.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "image/rgba_image.h"

struct ImFont;

namespace nl::gui {

class FontAtlas;
class SystemFonts;

enum class Theme { light, dark };
enum class Command { screenshot, close };

using Clock = std::chrono::steady_clock;

class Ui {
 public:
  Ui(float scale, bool capture_supported, std::unique_ptr<SystemFonts> system_fonts);
  ~Ui();
  Ui(const Ui&) = delete;
  Ui& operator=(const Ui&) = delete;

  // Physical pixels per point.
  float scale() const { return scale_; }
  // Colours and sizes of the toolkit context, scaled to the display.
  void set_theme(Theme theme);

  // The font of this size in points, rasterised at the display scale. A size or a character asked
  // for the first time is in the atlas from the next frame on; until then the nearest font stands
  // in.
  ImFont* font(float size_points);
  // Text to be drawn: its characters join the atlas, in whichever system font has them.
  void use_text(std::string_view utf8);

  // The first screenshot event in this frame's input, if any.
  std::optional<image::RgbaImage> take_screenshot();
  void send(Command command);
  void request_update_after(std::chrono::milliseconds delay);

  // --- for the window runners ---
  // Before the toolkit's new frame: rebuilds the font atlas when it lacks something asked for.
  // True when it did, so the runner uploads the font texture again.
  bool prepare_fonts();
  // One update of the application, with the screenshot delivered since the last one as input.
  void run_update(class App& app);
  // After rendering, before the buffer swap: reads the frame back when a screenshot is due.
  void after_render(int framebuffer_width, int framebuffer_height);
  bool close_requested() const { return close_requested_; }
  // When the next update is due; none when nothing asked for one (the runner waits for input).
  std::optional<Clock::time_point> next_update() const { return next_update_; }

 private:
  float scale_;
  bool capture_supported_;
  std::unique_ptr<FontAtlas> fonts_;
  bool screenshot_wanted_ = false;   // the command came; capture a frame whose update follows it
  bool capture_this_frame_ = false;  // this frame's update ran after the command
  std::optional<image::RgbaImage> captured_;   // read back, delivered to the next update
  std::optional<image::RgbaImage> delivered_;  // this update's input
  bool close_requested_ = false;
  std::optional<Clock::time_point> next_update_;
};

// A label in the current font that continues on further lines when it is wider than the region;
// its characters join the font atlas.
void wrapped_label(Ui& ui, std::string_view text);

}  // namespace nl::gui
