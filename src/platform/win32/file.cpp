// Whole-file writes with CreateFileW and WriteFile; errors carry FormatMessageW's text and the
// GetLastError code.
#include "platform/file.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/win32/system_message.h"
#include "text/utf8.h"
#include "text/whitespace.h"

namespace nl::file {
namespace {

// WriteFile counts in DWORD; 1 GiB per call stays well inside it.
constexpr std::size_t kLargestWrite = std::size_t{1} << 30;

// The system's text as it is ("... specified."), without the CR LF it ends with.
std::string describe(DWORD error) {
  return platform::win32::system_message(error).value_or("Unknown error");
}

Error os_error(DWORD error) {
  return make_error(describe(error) + " (os error " + std::to_string(error) + ")");
}

// The error code of the first failed WriteFile, or 0 once every byte is written.
DWORD write_all(HANDLE file, std::span<const std::uint8_t> bytes) noexcept {
  while (!bytes.empty()) {
    const auto chunk = static_cast<DWORD>(std::min(bytes.size(), kLargestWrite));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return ::GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;  // no progress: stop rather than spin
    bytes = bytes.subspan(written);
  }
  return 0;
}

}  // namespace

Result<Ok> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return os_error(::GetLastError());

  // Nothing between CreateFileW and CloseHandle can throw or return early, so the handle needs no
  // owner, and closing it by hand lets a failed close be reported.
  const DWORD write_error = write_all(file, bytes);
  const DWORD close_error = ::CloseHandle(file) ? 0 : ::GetLastError();
  if (write_error != 0) return os_error(write_error);
  if (close_error != 0) return os_error(close_error);
  return Ok{};
}

}  // namespace nl::file
