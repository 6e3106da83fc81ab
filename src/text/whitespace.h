// Unicode White_Space (PropList, Unicode 17.0) and the two ways texts are tidied with it.
#pragma once

#include <string>
#include <string_view>

namespace nl::text {

bool is_white_space(char32_t cp);

// Splits at every run of white space, drops empty pieces and joins the rest with single spaces: the
// text becomes one line without leading or trailing white space. Invalid UTF-8 becomes U+FFFD.
std::string join_white_space(std::string_view text);

// Removes leading and trailing white space; white space inside stays. Invalid UTF-8 becomes U+FFFD.
std::string trim_white_space(std::string_view text);

}  // namespace nl::text
