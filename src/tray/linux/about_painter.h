// What the Linux about window shows and how: the icon on the left, the name, version and text
// wrapped beside it, the close button at the bottom right.
#pragma once

#include <memory>
#include <string>

#include "gui/window.h"
#include "image/rgba_image.h"
#include "tray/tray_facility.h"

namespace nl::tray {

// The window's inner size in points.
inline constexpr float kAboutWidth = 560;
inline constexpr float kAboutHeight = 250;

struct AboutContent {
  std::string name;
  std::string version;
  std::string comments;
  image::RgbaImage icon;  // empty when the about item came without one
};

AboutContent about_content(const AboutMetadata& about);

std::unique_ptr<gui::App> make_about_app(gui::Ui& ui, const AboutContent& content);

}  // namespace nl::tray
