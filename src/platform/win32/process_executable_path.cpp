// The running executable's path on Windows.
#include <windows.h>

#include "platform/process.h"
#include "platform/win32/process.h"

namespace nl::process {

Result<std::filesystem::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) {
      return make_error("Could not determine the program's path: " +
                        win32::describe_error(::GetLastError()));
    }
    // A full buffer means the path was cut short.
    if (length < size) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace nl::process
