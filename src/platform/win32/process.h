// Internals of the Windows child process facility, open to tests: the command-line quoting and the
// CreateProcessW seam through which a test sees the creation flags.
#pragma once

#include <windows.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace nl::process::win32 {

// One argument quoted so that CommandLineToArgvW and the C runtime's parser give it back exactly.
std::wstring quote_argument(std::wstring_view argument);
// The program (always quoted: argv[0] is parsed without escapes) followed by the quoted arguments.
std::wstring build_command_line(std::wstring_view program, std::span<const std::wstring> arguments);

// The system's text for an error code: one line, no final full stop.
std::string describe_error(DWORD error);

// Called in place of CreateProcessW (inheriting handles, no environment or directory of its own).
using CreateProcessFunction =
    std::function<BOOL(const wchar_t* application, wchar_t* command_line, DWORD creation_flags,
                       STARTUPINFOW* startup, PROCESS_INFORMATION* information)>;

BOOL create_process(const wchar_t* application, wchar_t* command_line, DWORD creation_flags,
                    STARTUPINFOW* startup, PROCESS_INFORMATION* information);

Result<Completed> run(const Command& command, const CreateProcessFunction& create);

}  // namespace nl::process::win32
