// The toolkit's font atlas built from system fonts with just the characters in use: every size
// asked for, each character taken from the first font that has it. Rebuilt between frames when a
// new size or character shows up.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "gui/system_fonts.h"

struct ImFont;
struct ImFontAtlas;

namespace nl::gui {

// The toolkit's body text size, in points.
inline constexpr float kBodyTextSize = 13.0f;

class FontAtlas {
 public:
  FontAtlas(std::unique_ptr<SystemFonts> system_fonts, float scale);
  ~FontAtlas();

  // The font of `size_points`, or while it is not built yet the built one nearest to it.
  ImFont* font(float size_points);
  void use_text(std::string_view utf8);
  bool needs_rebuild() const { return needs_rebuild_; }
  // Fills `atlas` anew; the body size becomes the default font.
  void rebuild(ImFontAtlas& atlas);

  // Characters that no installed font has (drawn as the fallback glyph).
  std::size_t missing_count() const { return missing_; }

 private:
  struct Face {
    FontFile file;
    int index = 0;
    std::vector<char32_t> characters;  // those taken from this face
  };
  void use_character(char32_t character);
  int face_having(char32_t character);
  int add_face(const FontFile& file, int index);

  std::unique_ptr<SystemFonts> system_fonts_;
  float scale_;
  bool ui_font_looked_up_ = false;
  std::vector<Face> faces_;                // the UI font first
  std::map<char32_t, int> face_of_;        // -1: no installed font has it
  std::map<std::string, FontFile> files_;  // files read so far, by name
  std::vector<float> sizes_;
  std::map<float, ImFont*> built_;
  std::vector<std::vector<std::uint32_t>> glyph_ranges_;  // kept alive for the atlas
  bool needs_rebuild_ = true;
  std::size_t missing_ = 0;
};

// Whether face `index` of `font` has a glyph for `character` (in its character map).
bool font_has_character(const std::vector<std::uint8_t>& font, int index, char32_t character);
// Number of faces in a font file: 1 for a single font, n for a collection, 0 when unreadable.
int font_face_count(const std::vector<std::uint8_t>& font);

}  // namespace nl::gui
