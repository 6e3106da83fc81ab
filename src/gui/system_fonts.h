// The fonts installed on this system, as files the font atlas can read: the user-interface font
// and, per character, a font that has it. Linux asks fontconfig; Windows reads fonts through GDI.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nl::gui {

struct FontFile {
  std::string name;  // the file's path or the family's name: equal names are the same file
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // TrueType/OpenType, or a collection
  int face_index = 0;                                      // the face meant within a collection
};

class SystemFonts {
 public:
  virtual ~SystemFonts() = default;
  // The font the desktop uses for menus and dialogs; none when no font can be read at all.
  virtual std::optional<FontFile> ui_font() = 0;
  // Fonts that may have `character`, best first; the atlas checks each one's character map.
  virtual std::vector<FontFile> fonts_for(char32_t character) = 0;
};

std::unique_ptr<SystemFonts> open_system_fonts();

}  // namespace nl::gui
