#include "gui/font_atlas.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "text/utf8.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
// Only the character-map reader is used; the toolkit rasterises with its own copy.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>
#pragma GCC diagnostic pop

namespace nl::gui {

static_assert(sizeof(ImWchar) == sizeof(std::uint32_t), "32-bit ImWchar needed beyond the BMP");

namespace {

std::uint32_t read_u32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
         std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

}  // namespace

int font_face_count(const std::vector<std::uint8_t>& font) {
  if (font.size() < 12) return 0;
  // A collection's header lists one offset per face.
  if (font[0] == 't' && font[1] == 't' && font[2] == 'c' && font[3] == 'f') {
    const std::uint64_t faces = read_u32(font, 8);
    if (12 + faces * 4 > font.size()) return 0;
  }
  return std::max(stbtt_GetNumberOfFonts(font.data()), 0);
}

namespace {

// Always in the atlas: ASCII, the ellipsis that cut rows end with, and the fallback glyph.
constexpr char32_t kFallbackCharacter = U'\uFFFD';
constexpr char32_t kEllipsis = U'\u2026';

// The font reader trusts offsets; a truncated or damaged file must not send it past the end.
bool table_directory_fits(const std::vector<std::uint8_t>& font, std::size_t offset) {
  if (offset + 12 > font.size()) return false;
  const std::size_t tables = std::size_t{font[offset + 4]} << 8 | font[offset + 5];
  if (offset + 12 + tables * 16 > font.size()) return false;
  for (std::size_t i = 0; i < tables; ++i) {
    const std::size_t entry = offset + 12 + i * 16;
    const std::uint64_t start = read_u32(font, entry + 8);
    const std::uint64_t length = read_u32(font, entry + 12);
    if (start + length > font.size()) return false;
  }
  return true;
}

bool face_info(const std::vector<std::uint8_t>& font, int index, stbtt_fontinfo& info) {
  if (index < 0 || index >= font_face_count(font)) return false;
  const int offset = stbtt_GetFontOffsetForIndex(font.data(), index);
  if (offset < 0 || !table_directory_fits(font, static_cast<std::size_t>(offset))) return false;
  return stbtt_InitFont(&info, font.data(), offset) != 0;
}

}  // namespace

bool font_has_character(const std::vector<std::uint8_t>& font, int index, char32_t character) {
  stbtt_fontinfo info;
  if (!face_info(font, index, info)) return false;
  return stbtt_FindGlyphIndex(&info, static_cast<int>(character)) != 0;
}

FontAtlas::FontAtlas(std::unique_ptr<SystemFonts> system_fonts, float scale)
    : system_fonts_(std::move(system_fonts)), scale_(scale) {
  sizes_.push_back(kBodyTextSize);
  for (char32_t c = 0x20; c < 0x7f; ++c) use_character(c);
  use_character(kEllipsis);
  use_character(kFallbackCharacter);
}

FontAtlas::~FontAtlas() = default;

ImFont* FontAtlas::font(float size_points) {
  if (auto built = built_.find(size_points); built != built_.end()) return built->second;
  if (std::find(sizes_.begin(), sizes_.end(), size_points) == sizes_.end()) {
    sizes_.push_back(size_points);
    needs_rebuild_ = true;
  }
  ImFont* nearest = nullptr;
  float nearest_distance = 0;
  for (const auto& [size, font] : built_) {
    const float distance = std::fabs(size - size_points);
    if (!nearest || distance < nearest_distance) nearest = font, nearest_distance = distance;
  }
  return nearest ? nearest : ImGui::GetFont();
}

void FontAtlas::use_text(std::string_view utf8) {
  for (char32_t c : text::decode_utf8(utf8)) use_character(c);
}

void FontAtlas::use_character(char32_t character) {
  if (character < 0x20 || (character >= 0x7f && character < 0xa0)) return;  // never drawn
  if (face_of_.count(character)) return;
  const int face = face_having(character);
  face_of_[character] = face;
  if (face < 0) {
    ++missing_;
    return;
  }
  faces_[static_cast<std::size_t>(face)].characters.push_back(character);
  needs_rebuild_ = true;
}

int FontAtlas::add_face(const FontFile& file, int index) {
  for (std::size_t i = 0; i < faces_.size(); ++i) {
    if (faces_[i].file.name == file.name && faces_[i].index == index) return static_cast<int>(i);
  }
  faces_.push_back(Face{file, index, {}});
  return static_cast<int>(faces_.size() - 1);
}

int FontAtlas::face_having(char32_t character) {
  if (!ui_font_looked_up_) {
    ui_font_looked_up_ = true;
    if (auto ui = system_fonts_ ? system_fonts_->ui_font() : std::nullopt; ui && ui->bytes) {
      add_face(*ui, ui->face_index);
    }
  }
  for (std::size_t i = 0; i < faces_.size(); ++i) {
    if (font_has_character(*faces_[i].file.bytes, faces_[i].index, character))
      return static_cast<int>(i);
  }
  if (!system_fonts_) return -1;
  for (FontFile& candidate : system_fonts_->fonts_for(character)) {
    if (!candidate.bytes) continue;
    // The same file read earlier keeps its bytes, so faces compare equal by name.
    auto [known, inserted] = files_.try_emplace(candidate.name, candidate);
    const FontFile& file = known->second;
    if (font_has_character(*file.bytes, candidate.face_index, character)) {
      return add_face(file, candidate.face_index);
    }
    // A collection: any of its faces that has the character will do.
    const int faces = font_face_count(*file.bytes);
    for (int index = 0; index < faces; ++index) {
      if (index != candidate.face_index && font_has_character(*file.bytes, index, character)) {
        return add_face(file, index);
      }
    }
  }
  return -1;
}

void FontAtlas::rebuild(ImFontAtlas& atlas) {
  atlas.Clear();
  built_.clear();
  glyph_ranges_.clear();
  for (Face& face : faces_) {
    std::sort(face.characters.begin(), face.characters.end());
    std::vector<std::uint32_t> ranges;
    for (char32_t c : face.characters) {
      if (!ranges.empty() && ranges.back() + 1 == c) {
        ranges.back() = c;
      } else {
        ranges.push_back(c);
        ranges.push_back(c);
      }
    }
    ranges.push_back(0);
    glyph_ranges_.push_back(std::move(ranges));
  }
  // The body size first: the atlas's first font is the toolkit's default.
  std::vector<float> sizes = sizes_;
  std::stable_partition(sizes.begin(), sizes.end(), [](float s) { return s == kBodyTextSize; });
  for (float size : sizes) {
    const float pixels = std::round(size * scale_);
    ImFont* font = nullptr;
    for (std::size_t i = 0; i < faces_.size(); ++i) {
      if (faces_[i].characters.empty()) continue;
      ImFontConfig config;
      config.FontDataOwnedByAtlas = false;  // the bytes are ours, not the atlas's to free
      config.FontNo = faces_[i].index;
      config.MergeMode = font != nullptr;
      config.OversampleH = 2;
      config.PixelSnapH = true;
      auto& bytes = *faces_[i].file.bytes;
      ImFont* added = atlas.AddFontFromMemoryTTF(const_cast<std::uint8_t*>(bytes.data()),
                                                 static_cast<int>(bytes.size()), pixels, &config,
                                                 glyph_ranges_[i].data());
      // The atlas copies each font it is given, once per size; it reads ours in place instead
      // (the bytes outlive the atlas's use of them: they are kept for every later rebuild).
      ImFontConfig& stored = atlas.ConfigData.back();
      IM_FREE(stored.FontData);
      stored.FontData = const_cast<std::uint8_t*>(bytes.data());
      stored.FontDataOwnedByAtlas = false;
      if (!font) font = added;
    }
    if (!font) {
      // No readable font on the system: the toolkit's built-in one, ASCII only.
      ImFontConfig config;
      config.SizePixels = pixels;
      font = atlas.AddFontDefault(&config);
    }
    built_[size] = font;
  }
  atlas.Build();
  atlas.ClearInputData();  // the glyphs are rasterised: sizes and ranges are not needed any more
  needs_rebuild_ = false;
}

}  // namespace nl::gui
