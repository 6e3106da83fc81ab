// System fonts on Linux, chosen by fontconfig: the "sans-serif" match as the UI font, and for a
// character the fonts fontconfig sorts first among those whose charset has it.
#include "gui/system_fonts.h"

#include <fontconfig/fontconfig.h>

#include <fstream>
#include <iterator>
#include <map>

namespace nl::gui {

namespace {

// Null stands for both a file that cannot be opened and an empty one, so a non-null result holds
// at least one byte.
std::shared_ptr<const std::vector<std::uint8_t>> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  auto bytes = std::make_shared<std::vector<std::uint8_t>>((std::istreambuf_iterator<char>(in)),
                                                           std::istreambuf_iterator<char>());
  return bytes->empty() ? nullptr : bytes;
}

struct PatternDeleter {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// Owns one fontconfig configuration, loaded on construction. When that load fails config_ is null
// and both lookups come back empty. File contents stay in read_ for the object's life.
class FontconfigFonts : public SystemFonts {
 public:
  FontconfigFonts() : config_(FcInitLoadConfigAndFonts()) {}
  ~FontconfigFonts() override {
    if (config_) FcConfigDestroy(config_);
  }

  std::optional<FontFile> ui_font() override {
    if (!config_) return std::nullopt;
    Pattern pattern = sans_serif();
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(config_, pattern.get(), &result));
    if (!match) return std::nullopt;
    return file_of(match.get());
  }

  // The charset in the pattern only steers the sort, so the loop still checks each font for the
  // character. The limit counts files actually read: an unreadable one takes no place.
  std::vector<FontFile> fonts_for(char32_t character) override {
    std::vector<FontFile> files;
    if (!config_) return files;
    Pattern pattern = sans_serif();
    FcCharSet* wanted = FcCharSetCreate();
    FcCharSetAddChar(wanted, character);
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted);
    // The pattern holds its own reference to the charset by now.
    FcCharSetDestroy(wanted);
    FcResult result = FcResultNoMatch;
    // FcFalse turns trimming off; trimming would drop fonts that add no characters beyond those
    // sorted earlier.
    FcFontSet* sorted = FcFontSort(config_, pattern.get(), FcFalse, nullptr, &result);
    if (!sorted) return files;
    for (int i = 0; i < sorted->nfont && files.size() < kMostCandidates; ++i) {
      FcCharSet* charset = nullptr;
      if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch ||
          !FcCharSetHasChar(charset, character)) {
        continue;
      }
      if (auto file = file_of(sorted->fonts[i])) files.push_back(std::move(*file));
    }
    // The charsets and paths looked at above belong to this set, while each FontFile has its own
    // copy of the path.
    FcFontSetDestroy(sorted);
    return files;
  }

 private:
  static constexpr std::size_t kMostCandidates = 4;

  // Both substitutions are needed before matching or sorting: the configuration's rules first,
  // then defaults for what is still unset.
  Pattern sans_serif() {
    Pattern pattern(FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif")));
    FcConfigSubstitute(config_, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    return pattern;
  }

  std::optional<FontFile> file_of(FcPattern* font) {
    FcChar8* path = nullptr;
    int index = 0;
    if (FcPatternGetString(font, FC_FILE, 0, &path) != FcResultMatch) return std::nullopt;
    // A pattern without an index leaves 0, the first face.
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    // For example, 0x20001 becomes face 1.
    index &= 0xffff;  // the high bits name an instance of a variable font
    const std::string name(reinterpret_cast<const char*>(path));
    // Keyed by path alone, so the faces of one collection share a buffer. A failed read leaves a
    // null entry, and the next request tries the file again.
    auto& bytes = read_[name];
    if (!bytes) bytes = read_whole_file(name);
    if (!bytes) return std::nullopt;
    return FontFile{name, bytes, index};
  }

  FcConfig* config_;
  std::map<std::string, std::shared_ptr<const std::vector<std::uint8_t>>> read_;
};

}  // namespace

std::unique_ptr<SystemFonts> open_system_fonts() {
  return std::make_unique<FontconfigFonts>();
}

}  // namespace nl::gui
