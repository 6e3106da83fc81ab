/*
 * Answers property questions about single code points by binary search in sorted tables. Three
 * table shapes are used: gapless range starts with a value each (covering), ranges with gaps for
 * yes/no properties (in_ranges), and exact keys that lead to a slice of a shared pool of sequences
 * (sequence_of). The public functions pick the table and, where it is gapless, first handle values
 * above U+10FFFF.
 */
#include "text/properties.h"

#include <algorithm>
#include <span>
#include <utility>

#include "text/whitespace.h"  // declares is_white_space, defined here with the other look-ups

namespace nl::text {

namespace {

using tables::CodePointRange;
using tables::SequenceMapping;
using tables::ValueStart;

// The entry whose range holds cp: the last one starting at or before it (tables start at U+0000).
template <typename Entry>
const Entry& covering(std::span<const Entry> table, char32_t cp) {
  // upper_bound finds the first entry that starts after cp, and the one before it covers cp. With
  // starts 0, 0x41 and 0x5B, the value 0x50 stops at 0x5B and yields the entry of 0x41.
  auto it = std::upper_bound(table.begin(), table.end(), cp,
                             [](char32_t value, const Entry& e) { return value < e.first; });
  return *(it - 1);
}

std::uint8_t value_of(std::span<const ValueStart> table, char32_t cp) {
  return covering(table, cp).value;
}

bool in_ranges(std::span<const CodePointRange> ranges, char32_t cp) {
  auto it =
      std::upper_bound(ranges.begin(), ranges.end(), cp,
                       [](char32_t value, const CodePointRange& r) { return value < r.first; });
  // An iterator at begin means that cp lies before the first range. Otherwise the end of the range
  // must be tested as well, since cp may fall into a gap.
  return it != ranges.begin() && cp <= (it - 1)->last;
}

// The view points into the pool; nothing is copied.
std::u32string_view pool_slice(std::size_t offset, std::size_t length) {
  return std::u32string_view(tables::kSequencePool.data() + offset, length);
}

std::u32string_view sequence_of(std::span<const SequenceMapping> table, char32_t cp) {
  auto it = std::lower_bound(
      table.begin(), table.end(), cp,
      [](const SequenceMapping& m, char32_t value) { return m.code_point < value; });
  // lower_bound may stop at the next larger key, so the key is compared before it is used. No
  // entry means an empty view.
  if (it == table.end() || it->code_point != cp) return {};
  return pool_slice(it->offset, it->length);
}

}  // namespace

GeneralCategory general_category(char32_t cp) {
  // The last entry of a gapless table has no upper end, so without this check a value beyond
  // Unicode would receive that entry's category.
  if (cp > 0x10FFFF) return GeneralCategory::Cn;
  return static_cast<GeneralCategory>(value_of(tables::kGeneralCategory, cp));
}

bool is_mark(char32_t cp) {
  const GeneralCategory gc = general_category(cp);
  return gc == GeneralCategory::Mn || gc == GeneralCategory::Mc || gc == GeneralCategory::Me;
}

bool is_white_space(char32_t cp) {
  return in_ranges(tables::kWhiteSpace, cp);
}
bool is_grapheme_extend(char32_t cp) {
  return in_ranges(tables::kGraphemeExtend, cp);
}
bool is_cased(char32_t cp) {
  return in_ranges(tables::kCased, cp);
}
bool is_case_ignorable(char32_t cp) {
  return in_ranges(tables::kCaseIgnorable, cp);
}

std::uint8_t combining_class(char32_t cp) {
  // Class 0 makes a value outside Unicode a starter, which normalization never moves.
  if (cp > 0x10FFFF) return 0;
  return value_of(tables::kCombiningClass, cp);
}

BidiClass bidi_class(char32_t cp) {
  if (cp > 0x10FFFF) return BidiClass::L;
  return static_cast<BidiClass>(value_of(tables::kBidiClass, cp));
}

JoiningType joining_type(char32_t cp) {
  if (cp > 0x10FFFF) return JoiningType::U;
  return static_cast<JoiningType>(value_of(tables::kJoiningType, cp));
}

std::u32string_view canonical_decomposition(char32_t cp) {
  return sequence_of(tables::kCanonicalDecomposition, cp);
}

char32_t canonical_composition(char32_t first, char32_t second) {
  const auto table = tables::kCanonicalComposition;
  // The search needs the table sorted by first and then by second, the order in which std::pair
  // compares.
  auto it =
      std::lower_bound(table.begin(), table.end(), std::pair{first, second},
                       [](const tables::CompositionPair& p, std::pair<char32_t, char32_t> key) {
                         return std::pair{p.first, p.second} < key;
                       });
  if (it == table.end() || it->first != first || it->second != second) return 0;
  return it->composite;
}

std::u32string_view lowercase_mapping(char32_t cp) {
  return sequence_of(tables::kLowercase, cp);
}

IdnaEntry idna_entry(char32_t cp) {
  // Refused here, so that domain processing reports such a value as an error.
  if (cp > 0x10FFFF) return {IdnaStatus::disallowed, {}};
  const auto& e = covering(tables::kIdnaMapping, cp);
  return {e.status, pool_slice(e.offset, e.length)};
}

}  // namespace nl::text
