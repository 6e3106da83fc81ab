// A picture as a texture of the current OpenGL context, for ImGui::Image. Made and destroyed
// while the window's context is current: by an App, which lives inside it.
#pragma once

#include <imgui.h>

#include "image/rgba_image.h"

namespace nl::gui {

class Texture {
 public:
  explicit Texture(const image::RgbaImage& image);
  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  ImTextureID id() const;

 private:
  unsigned name_ = 0;
};

}  // namespace nl::gui
