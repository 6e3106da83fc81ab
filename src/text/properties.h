// Unicode character properties (Unicode 17.0), looked up in the generated tables by binary search.
#pragma once

#include <cstdint>
#include <string_view>

#include "text/generated/unicode_tables.h"

namespace nl::text {

using tables::BidiClass;
using tables::GeneralCategory;
using tables::IdnaStatus;
using tables::JoiningType;

GeneralCategory general_category(char32_t cp);
bool is_mark(char32_t cp);  // General_Category M (Mn, Mc, Me)
bool is_grapheme_extend(char32_t cp);
bool is_cased(char32_t cp);
bool is_case_ignorable(char32_t cp);
std::uint8_t combining_class(char32_t cp);
// Unassigned code points outside the explicitly listed ranges answer L; CheckBidi never meets them,
// because UTS #46 disallows unassigned code points.
BidiClass bidi_class(char32_t cp);
JoiningType joining_type(char32_t cp);

// Full canonical decomposition (empty when the code point decomposes to itself); Hangul not
// included.
std::u32string_view canonical_decomposition(char32_t cp);
// The primary composite of a canonical pair, or 0 when the pair does not compose; Hangul not
// included.
char32_t canonical_composition(char32_t first, char32_t second);
// Full lower-case mapping without conditions (empty when the code point maps to itself).
std::u32string_view lowercase_mapping(char32_t cp);

struct IdnaEntry {
  IdnaStatus status;
  std::u32string_view mapping;  // for mapped (and deviation) code points
};
IdnaEntry idna_entry(char32_t cp);

}  // namespace nl::text
