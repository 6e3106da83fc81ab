// Counting and cutting texts by characters (Unicode scalar values), not by bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nl::text {

// An invalid UTF-8 sequence counts as the one U+FFFD it decodes to.
std::size_t count_characters(std::string_view text);

// The first `count` characters (all of them if there are fewer). Invalid UTF-8 becomes U+FFFD.
std::string first_characters(std::string_view text, std::size_t count);

// A text of at most `max_characters` characters: longer texts keep their first max_characters - 1
// characters followed by U+2026 HORIZONTAL ELLIPSIS. Invalid UTF-8 becomes U+FFFD.
std::string shorten_with_ellipsis(std::string_view text, std::size_t max_characters);

}  // namespace nl::text
