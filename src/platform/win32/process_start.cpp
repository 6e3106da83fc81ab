// Starting a child without waiting for it on Windows: CreateProcessW with no console window and no
// inherited handles; both handles it gives back are closed at once.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/win32/process.h"
#include "text/utf8.h"

namespace nl::process {

Result<Ok> start(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  std::vector<std::wstring> wide_arguments;
  for (const auto& argument : arguments) wide_arguments.push_back(text::utf8_to_wide(argument));
  std::wstring line = win32::build_command_line(program.native(), wide_arguments);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION information{};
  // No application name: a program given without a folder is searched for as the shell would; the
  // program is quoted on the line, so the search cannot split it.
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &information)) {
    const DWORD error = ::GetLastError();
    return make_error(win32::describe_error(error) + " (os error " + std::to_string(error) + ")");
  }
  ::CloseHandle(information.hThread);
  ::CloseHandle(information.hProcess);
  return Ok{};
}

}  // namespace nl::process
