// Opening a web address on Windows: the command registered for the http protocol, its placeholder
// replaced by the address as one argument, started through the process facility (CreateProcessW,
// no shell) and not waited for.
#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>
#include <shlwapi.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/browser.h"
#include "platform/process.h"
#include "text/utf8.h"
#include "text/whitespace.h"

namespace nl::browser {
namespace {

// The association system knows the user's choice (UserChoice on Windows 10); Wine answers from
// HKCR\http\shell\open\command, which is also the fallback here.
std::optional<std::wstring> associated_command() {
  DWORD length = 0;
  if (::AssocQueryStringW(ASSOCF_IS_PROTOCOL, ASSOCSTR_COMMAND, L"http", L"open", nullptr,
                          &length) != S_FALSE ||
      length <= 1) {
    return std::nullopt;
  }
  std::wstring command(length, L'\0');
  if (::AssocQueryStringW(ASSOCF_IS_PROTOCOL, ASSOCSTR_COMMAND, L"http", L"open", command.data(),
                          &length) != S_OK) {
    return std::nullopt;
  }
  command.resize(::wcsnlen(command.c_str(), command.size()));
  if (command.empty()) return std::nullopt;
  return command;
}

std::optional<std::wstring> registered_command() {
  constexpr const wchar_t* kKey = L"http\\shell\\open\\command";
  // REG_EXPAND_SZ values come back expanded, as REG_SZ.
  constexpr DWORD kFlags = RRF_RT_REG_SZ;
  DWORD bytes = 0;
  LSTATUS status =
      ::RegGetValueW(HKEY_CLASSES_ROOT, kKey, nullptr, kFlags, nullptr, nullptr, &bytes);
  std::wstring command;
  while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
    command.assign(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(command.size() * sizeof(wchar_t));
    status =
        ::RegGetValueW(HKEY_CLASSES_ROOT, kKey, nullptr, kFlags, nullptr, command.data(), &bytes);
    if (status == ERROR_SUCCESS) {
      command.resize(::wcsnlen(command.c_str(), command.size()));
      if (command.empty()) return std::nullopt;
      return command;
    }
  }
  return std::nullopt;
}

// Strict, unlike text::wide_to_utf8: a command with an unpaired surrogate is refused rather than
// run with U+FFFD in its place.
std::optional<std::string> strict_utf8(const std::wstring& text) {
  const int size = static_cast<int>(text.size());
  const int length = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size,
                                           nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::nullopt;
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, narrow.data(), length,
                        nullptr, nullptr);
  return narrow;
}

struct LocalFreeDeleter {
  void operator()(wchar_t** pointer) const { ::LocalFree(pointer); }
};

// Every %1, %L and %* becomes the address; the address itself is not searched again.
bool replace_placeholders(std::wstring& argument, std::wstring_view address) {
  std::wstring replaced;
  bool found = false;
  for (std::size_t i = 0; i < argument.size(); ++i) {
    const wchar_t next = i + 1 < argument.size() ? argument[i + 1] : L'\0';
    if (argument[i] == L'%' && (next == L'1' || next == L'L' || next == L'l' || next == L'*')) {
      replaced += address;
      found = true;
      ++i;
    } else {
      replaced.push_back(argument[i]);
    }
  }
  argument = std::move(replaced);
  return found;
}

}  // namespace

Result<Ok> open_in_default_browser(std::string_view url) {
  auto address = web_address(url);
  if (!address) return address.error();
  auto command = associated_command();
  if (!command) command = registered_command();
  if (!command) return make_error("failed to get default browser");
  const auto command_text = strict_utf8(*command);
  if (!command_text) {
    return make_error("The default web browser command contains invalid unicode characters");
  }
  // CommandLineToArgvW would give this program's own path for an empty line.
  if (text::trim_white_space(*command_text).empty()) return make_error("invalid command");
  int count = 0;
  const std::unique_ptr<wchar_t*, LocalFreeDeleter> parts(
      ::CommandLineToArgvW(command->c_str(), &count));
  if (parts == nullptr || count < 1 || parts.get()[0][0] == L'\0') {
    return make_error("invalid command");
  }

  // Split and quoted again (by the process facility), so the address stays one argument whatever
  // quotes the template has. The command is valid UTF-16, so its parts cross to UTF-8 and back
  // unchanged. A registered program given without a full path is searched for as the shell would.
  const std::wstring wide_address = text::utf8_to_wide(*address);
  std::vector<std::string> arguments;
  bool placed = false;
  for (int i = 1; i < count; ++i) {
    std::wstring argument = parts.get()[i];
    placed = replace_placeholders(argument, wide_address) || placed;
    arguments.push_back(text::wide_to_utf8(argument));
  }
  if (!placed) arguments.push_back(*address);
  return process::start(std::filesystem::path(parts.get()[0]), arguments);
}

}  // namespace nl::browser
