// The font atlas against real font files (Debian's fonts-dejavu-core and fonts-symbola), handed out
// by a stand-in for the system's font lookup.
#include "gui/font_atlas.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <fstream>
#include <iterator>

namespace nl::gui {
namespace {

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kSymbola = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";

FontFile read_font(const char* path) {
  std::ifstream in(path, std::ios::binary);
  auto bytes = std::make_shared<std::vector<std::uint8_t>>((std::istreambuf_iterator<char>(in)),
                                                           std::istreambuf_iterator<char>());
  return FontFile{path, bytes, 0};
}

// The UI font is DejaVu; every character is offered DejaVu again, then Symbola, as a lookup that
// does not filter would.
class TwoFonts : public SystemFonts {
 public:
  explicit TwoFonts(int* lookups) : lookups_(lookups) {}
  std::optional<FontFile> ui_font() override { return read_font(kDejaVu); }
  std::vector<FontFile> fonts_for(char32_t) override {
    ++*lookups_;
    return {read_font(kDejaVu), read_font(kSymbola)};
  }

 private:
  int* lookups_;
};

class FontAtlasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* path : {kDejaVu, kSymbola}) {
      if (!std::ifstream(path)) GTEST_SKIP() << path << " is not installed";
    }
    ImGui::CreateContext();
  }
  void TearDown() override {
    if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
  }
  int lookups = 0;
};

TEST_F(FontAtlasTest, TakesEachCharacterFromTheFirstFontThatHasIt) {
  FontAtlas atlas(std::make_unique<TwoFonts>(&lookups), 1.5f);
  atlas.use_text("Secure Vault \U0001F512 \u041a\u0443\u0445\u043d\u044f \u2026");
  ASSERT_TRUE(atlas.needs_rebuild());
  ImFontAtlas& fonts = *ImGui::GetIO().Fonts;
  atlas.rebuild(fonts);
  ImFont* row = atlas.font(14);  // a new size: built at the next rebuild
  EXPECT_TRUE(atlas.needs_rebuild());
  atlas.rebuild(fonts);
  EXPECT_NE(atlas.font(14), row);
  ImFont* body = atlas.font(kBodyTextSize);
  ASSERT_NE(atlas.font(14), body);
  for (ImFont* font : {body, atlas.font(14)}) {
    for (char32_t c : {U'S', U'\u041a', U'\u2026', U'\U0001F512'}) {
      const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
      EXPECT_NE(glyph, nullptr) << "U+" << std::hex << static_cast<unsigned>(c);
    }
    EXPECT_EQ(font->EllipsisChar, static_cast<ImWchar>(U'\u2026'));
  }
  // Rasterised at the display scale: 14 points at 150 % are 21 pixels.
  EXPECT_FLOAT_EQ(atlas.font(14)->FontSize, 21.0f);
  EXPECT_EQ(atlas.missing_count(), 0u);
}

TEST_F(FontAtlasTest, ACharacterNoFontHasIsLookedUpOnceAndCausesNoRebuild) {
  FontAtlas atlas(std::make_unique<TwoFonts>(&lookups), 1.0f);
  atlas.rebuild(*ImGui::GetIO().Fonts);
  const int before = lookups;
  atlas.use_text("\U0010FFFD\U0010FFFD");
  EXPECT_EQ(lookups, before + 1);
  EXPECT_EQ(atlas.missing_count(), 1u);
  EXPECT_FALSE(atlas.needs_rebuild());
  // Text already in the atlas asks nothing either.
  atlas.use_text("abc \u2026");
  EXPECT_EQ(lookups, before + 1);
  EXPECT_FALSE(atlas.needs_rebuild());
  // Controls are never drawn, so never looked up.
  atlas.use_text("\t\n\x7f");
  EXPECT_EQ(lookups, before + 1);
}

TEST_F(FontAtlasTest, BrokenOrTruncatedFontsHaveNoCharacters) {
  const std::vector<std::uint8_t> empty;
  const std::vector<std::uint8_t> junk(64, 0xAB);
  const FontFile dejavu = read_font(kDejaVu);
  ASSERT_TRUE(font_has_character(*dejavu.bytes, 0, U'a'));
  // Cut inside the table directory, and after it with the tables missing.
  const std::vector<std::uint8_t> cut_early(dejavu.bytes->begin(), dejavu.bytes->begin() + 100);
  const std::vector<std::uint8_t> cut_late(dejavu.bytes->begin(), dejavu.bytes->begin() + 4096);
  for (const auto* bytes : {&empty, &junk, &cut_early, &cut_late}) {
    EXPECT_FALSE(font_has_character(*bytes, 0, U'a')) << bytes->size() << " bytes";
  }
  EXPECT_FALSE(font_has_character(*dejavu.bytes, 1, U'a'));  // no second face
  EXPECT_EQ(font_face_count(junk), 0);
}

}  // namespace
}  // namespace nl::gui
