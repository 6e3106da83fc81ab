// System fonts on Windows, read through GDI: the desktop's message font as the UI font, and for a
// character the families that have it, the usual Windows UI fonts first, then every other one.
#include "gui/system_fonts.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cwctype>
#include <iterator>
#include <map>
#include <string>
#include <utility>

#include "gui/font_atlas.h"
#include "text/utf8.h"

namespace nl::gui {

namespace {

// Fonts that cover most scripts on Windows 10 and later, tried first in this order.
constexpr const wchar_t* kPreferredFamilies[] = {
    L"Segoe UI",
    L"Segoe UI Symbol",
    L"Segoe UI Emoji",
    L"Segoe UI Historic",
    L"Nirmala UI",
    L"Microsoft YaHei UI",
    L"Yu Gothic UI",
    L"Malgun Gothic",
    L"Microsoft JhengHei UI",
    L"Leelawadee UI",
    L"Ebrima",
    L"Gadugi",
    L"Javanese Text",
    L"Myanmar Text",
    L"Mongolian Baiti",
    L"Microsoft Himalaya",
    L"Microsoft New Tai Lue",
    L"Microsoft Tai Le",
    L"Microsoft Yi Baiti",
    L"Sylfaen",
    L"Arial Unicode MS",
    L"Arial",
    L"Tahoma",
};

constexpr std::size_t kMostCandidates = 4;
constexpr wchar_t kNoGlyph = 0xffff;  // GetGlyphIndicesW's mark with GGI_MARK_NONEXISTING_GLYPHS

// GetFontData's table names: the tag's four letters in file order, read as a little-endian DWORD.
constexpr DWORD gdi_tag(const char (&name)[5]) {
  return static_cast<DWORD>(static_cast<unsigned char>(name[0])) |
         static_cast<DWORD>(static_cast<unsigned char>(name[1])) << 8 |
         static_cast<DWORD>(static_cast<unsigned char>(name[2])) << 16 |
         static_cast<DWORD>(static_cast<unsigned char>(name[3])) << 24;
}
// The same tags as they appear in the font's bytes, big-endian.
constexpr std::uint32_t file_tag(const char (&name)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[3]));
}

using Bytes = std::vector<std::uint8_t>;
using CodeRange = std::pair<char32_t, char32_t>;

template <typename Handle, auto release>
class Owned {
 public:
  explicit Owned(Handle handle) : handle_(handle) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (handle_) release(handle_);
  }
  Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != Handle{}; }

 private:
  Handle handle_;
};

using MemoryDc = Owned<HDC, &::DeleteDC>;
using FontHandle = Owned<HFONT, &::DeleteObject>;

// A font selected into a DC for a scope; the DC's previous font comes back afterwards.
class Selection {
 public:
  Selection(HDC dc, HFONT font) : dc_(dc), previous_(::SelectObject(dc, font)) {}
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;
  ~Selection() {
    if (previous_ && previous_ != HGDI_ERROR) ::SelectObject(dc_, previous_);
  }
  bool ok() const { return previous_ && previous_ != HGDI_ERROR; }

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

std::uint32_t read_u16(const Bytes& bytes, std::size_t at) {
  return at + 2 <= bytes.size() ? static_cast<std::uint32_t>(bytes[at] << 8 | bytes[at + 1]) : 0;
}

std::uint32_t read_u32(const Bytes& bytes, std::size_t at) {
  return at + 4 <= bytes.size() ? read_u16(bytes, at) << 16 | read_u16(bytes, at + 2) : 0;
}

// A table of the selected font, or with table 0 the font from its start; empty when unreadable.
Bytes font_data(HDC dc, DWORD table) {
  const DWORD size = ::GetFontData(dc, table, 0, nullptr, 0);
  if (size == GDI_ERROR || size == 0) return {};
  Bytes bytes(size);
  if (::GetFontData(dc, table, 0, bytes.data(), size) != size) return {};
  return bytes;
}

// Which face of a collection is the selected one: the face whose 'name' table is the same.
int face_in_collection(const Bytes& file, const Bytes& name_table) {
  if (read_u32(file, 0) != file_tag("ttcf") || name_table.empty()) return 0;
  const std::uint32_t faces = read_u32(file, 8);
  for (std::uint32_t face = 0; face < faces; ++face) {
    const std::size_t directory = read_u32(file, 12 + 4 * std::size_t{face});
    const std::uint32_t tables = read_u16(file, directory + 4);
    for (std::uint32_t table = 0; table < tables; ++table) {
      const std::size_t record = directory + 12 + 16 * std::size_t{table};
      if (record + 16 > file.size()) break;
      if (read_u32(file, record) != file_tag("name")) continue;
      const std::size_t offset = read_u32(file, record + 8), length = read_u32(file, record + 12);
      if (length == name_table.size() && offset + length <= file.size() &&
          std::equal(name_table.begin(), name_table.end(),
                     file.begin() + static_cast<std::ptrdiff_t>(offset))) {
        return static_cast<int>(face);
      }
      break;
    }
  }
  return 0;
}

// The code points beyond the BMP that a 'cmap' table maps to a glyph: its format 12 and 13
// subtables (GDI's glyph lookup stops at the BMP).
std::vector<CodeRange> supplementary_ranges(const Bytes& cmap) {
  std::vector<CodeRange> ranges;
  const std::uint32_t subtables = read_u16(cmap, 2);
  for (std::uint32_t i = 0; i < subtables; ++i) {
    const std::size_t record = 4 + 8 * std::size_t{i};
    const std::uint32_t platform = read_u16(cmap, record), encoding = read_u16(cmap, record + 2);
    if (platform != 0 && !(platform == 3 && encoding == 10)) continue;  // Unicode maps only
    const std::size_t subtable = read_u32(cmap, record + 4);
    const std::uint32_t format = read_u16(cmap, subtable);
    if (format != 12 && format != 13) continue;
    const std::uint32_t groups = read_u32(cmap, subtable + 12);
    for (std::uint32_t group = 0; group < groups; ++group) {
      const std::size_t at = subtable + 16 + 12 * std::size_t{group};
      if (at + 12 > cmap.size()) break;
      char32_t first = read_u32(cmap, at);
      const char32_t last = read_u32(cmap, at + 4);
      const std::uint32_t glyph = read_u32(cmap, at + 8);
      if (glyph == 0 && format == 13) continue;  // the whole group maps to the missing glyph
      if (glyph == 0) ++first;                   // format 12: only the first one does
      first = std::max<char32_t>(first, 0x10000);
      if (first <= last) ranges.emplace_back(first, last);
    }
  }
  return ranges;
}

bool same_name(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
         });
}

int CALLBACK add_family(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM list) {
  // Vertical variants ('@') share the family's file; raster and vector fonts have no bytes to read.
  if ((type & TRUETYPE_FONTTYPE) && font->lfFaceName[0] != L'@') {
    reinterpret_cast<std::vector<std::wstring>*>(list)->push_back(font->lfFaceName);
  }
  return 1;
}

class GdiFonts : public SystemFonts {
 public:
  GdiFonts() : dc_(::CreateCompatibleDC(nullptr)) {}

  std::optional<FontFile> ui_font() override {
    if (!dc_) return std::nullopt;
    LOGFONTW wanted{};
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
      wanted = metrics.lfMessageFont;
    } else if (!::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof(wanted), &wanted)) {
      return std::nullopt;
    }
    FontHandle font(::CreateFontIndirectW(&wanted));
    if (!font) return std::nullopt;
    Selection selection(dc_.get(), font.get());
    if (!selection.ok()) return std::nullopt;
    return read_selected(selected_face());
  }

  std::vector<FontFile> fonts_for(char32_t character) override {
    std::vector<FontFile> files;
    if (!dc_) return files;
    for (const std::wstring& family : families()) {
      if (files.size() == kMostCandidates) break;
      if (auto file = family_with(family, character)) files.push_back(std::move(*file));
    }
    return files;
  }

 private:
  struct Loaded {
    std::shared_ptr<const Bytes> bytes;  // null: unreadable
    int face_index = 0;
  };

  std::wstring selected_face() {
    std::array<wchar_t, LF_FACESIZE> name{};
    const int length = ::GetTextFaceW(dc_.get(), static_cast<int>(name.size()), name.data());
    return length > 0 ? std::wstring(name.data()) : std::wstring();
  }

  // The selected font's file, read once per face name.
  std::optional<FontFile> read_selected(const std::wstring& face) {
    if (face.empty()) return std::nullopt;
    auto [known, inserted] = loaded_.try_emplace(face);
    Loaded& loaded = known->second;
    if (inserted) {
      // A collection is read whole ('ttcf'); for a single font that fails and table 0 is the file.
      Bytes bytes = font_data(dc_.get(), gdi_tag("ttcf"));
      if (bytes.empty()) bytes = font_data(dc_.get(), 0);
      if (!bytes.empty()) {
        loaded.face_index = face_in_collection(bytes, font_data(dc_.get(), gdi_tag("name")));
        loaded.bytes = std::make_shared<const Bytes>(std::move(bytes));
      }
    }
    if (!loaded.bytes) return std::nullopt;
    return FontFile{text::wide_to_utf8(face), loaded.bytes, loaded.face_index};
  }

  // The family's font when it is installed (not substituted) and has the character.
  std::optional<FontFile> family_with(const std::wstring& family, char32_t character) {
    LOGFONTW wanted{};
    if (family.size() >= LF_FACESIZE) return std::nullopt;
    std::copy(family.begin(), family.end(), wanted.lfFaceName);
    wanted.lfCharSet = DEFAULT_CHARSET;
    FontHandle font(::CreateFontIndirectW(&wanted));
    if (!font) return std::nullopt;
    Selection selection(dc_.get(), font.get());
    if (!selection.ok()) return std::nullopt;
    const std::wstring face = selected_face();
    if (!same_name(face, family)) return std::nullopt;  // not installed: GDI picked another

    // Cheap checks first, so only fonts likely to have the character are read whole.
    if (character <= 0xffff) {
      const wchar_t unit = static_cast<wchar_t>(character);
      WORD glyph = 0;
      if (::GetGlyphIndicesW(dc_.get(), &unit, 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS) ==
              GDI_ERROR ||
          glyph == kNoGlyph) {
        return std::nullopt;
      }
    } else {
      auto [known, inserted] = supplementary_.try_emplace(face);
      if (inserted) known->second = supplementary_ranges(font_data(dc_.get(), gdi_tag("cmap")));
      const auto& ranges = known->second;
      if (std::none_of(ranges.begin(), ranges.end(), [character](const CodeRange& range) {
            return range.first <= character && character <= range.second;
          })) {
        return std::nullopt;
      }
    }
    std::optional<FontFile> file = read_selected(face);
    if (!file) return std::nullopt;
    // GDI's answer can differ from the character map the atlas reads (symbol fonts).
    const int faces = std::max(font_face_count(*file->bytes), 1);
    for (int index = 0; index < faces; ++index) {
      if (font_has_character(*file->bytes, index, character)) return file;
    }
    return std::nullopt;
  }

  // The preferred families, then every other TrueType or OpenType family GDI enumerates.
  const std::vector<std::wstring>& families() {
    if (families_) return *families_;
    std::vector<std::wstring> all(std::begin(kPreferredFamilies), std::end(kPreferredFamilies));
    std::vector<std::wstring> installed;
    LOGFONTW every{};
    every.lfCharSet = DEFAULT_CHARSET;
    ::EnumFontFamiliesExW(dc_.get(), &every, add_family, reinterpret_cast<LPARAM>(&installed), 0);
    for (std::wstring& family : installed) {
      if (std::none_of(all.begin(), all.end(),
                       [&family](const std::wstring& known) { return same_name(known, family); })) {
        all.push_back(std::move(family));
      }
    }
    families_ = std::move(all);
    return *families_;
  }

  MemoryDc dc_;
  std::map<std::wstring, Loaded> loaded_;                         // by face name
  std::map<std::wstring, std::vector<CodeRange>> supplementary_;  // by face name
  std::optional<std::vector<std::wstring>> families_;
};

}  // namespace

std::unique_ptr<SystemFonts> open_system_fonts() {
  return std::make_unique<GdiFonts>();
}

}  // namespace nl::gui
