/*
 * Uploads a picture to an OpenGL texture on construction, deletes it on destruction, and passes
 * its name to ImGui as a pointer-sized id.
 */
#include "gui/linux/texture.h"

#include <GLFW/glfw3.h>

#include <cstdint>

namespace nl::gui {

Texture::Texture(const image::RgbaImage& image) {
  glGenTextures(1, &name_);
  glBindTexture(GL_TEXTURE_2D, name_);
  // Only level 0 is uploaded. The default minifying filter expects mipmaps, and without them the
  // texture would be incomplete and not sample the picture.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               image.pixels.data());
}

Texture::~Texture() {
  glDeleteTextures(1, &name_);
}

ImTextureID Texture::id() const {
  return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(name_));
}

}  // namespace nl::gui
