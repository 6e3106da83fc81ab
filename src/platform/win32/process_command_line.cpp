// Command-line quoting and error texts for Windows child processes.
#include <algorithm>

#include "platform/win32/process.h"
#include "platform/win32/system_message.h"
#include "text/utf8.h"

namespace nl::process::win32 {

// The rules the C runtime and CommandLineToArgvW share: inside quotes, backslashes are literal
// unless a run of them precedes a double quote, where 2n backslashes give n and 2n+1 give n plus
// a literal quote.
std::wstring quote_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  // The closing quote follows: trailing backslashes must not escape it.
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

std::wstring build_command_line(std::wstring_view program,
                                std::span<const std::wstring> arguments) {
  std::wstring line = L"\"";
  line.append(program);
  line.push_back(L'"');
  for (const auto& argument : arguments) {
    line.push_back(L' ');
    line += quote_argument(argument);
  }
  return line;
}

std::string describe_error(DWORD error) {
  auto text = platform::win32::system_message(error);
  if (!text) return "system error " + std::to_string(error);
  // System messages end in a full stop; ours are one line without one.
  while (!text->empty() && text->back() == '.') text->pop_back();
  std::replace_if(
      text->begin(), text->end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return *text;
}

}  // namespace nl::process::win32
