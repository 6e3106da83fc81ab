// The system's text for a Win32 error code, one home for every Windows facility. Callers add
// their own fallback and form around it ("(os error N)", a trailing full stop dropped, ...).
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "text/utf8.h"
#include "text/whitespace.h"

namespace nl::platform::win32 {

// FormatMessageW's text without the CR LF it ends with; none when the system has no text.
inline std::optional<std::string> system_message(DWORD error) {
  struct LocalFreeDeleter {
    void operator()(wchar_t* buffer) const { ::LocalFree(buffer); }
  };
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalFreeDeleter> owned(buffer);
  if (length == 0 || buffer == nullptr) return std::nullopt;
  return text::trim_white_space(text::wide_to_utf8(std::wstring_view(buffer, length)));
}

}  // namespace nl::platform::win32
