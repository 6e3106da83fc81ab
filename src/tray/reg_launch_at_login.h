// Launch at login through reg.exe and the value Netlantern under the user's Run key. The tool is
// reached through RegTool so tests can point it at a stand-in or watch each run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/process.h"

namespace nl::tray {

inline constexpr std::string_view kRunKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kRunValueName = "Netlantern";

// One completed reg.exe run.
struct RegRun {
  std::uint32_t exit_code = 0;  // 0 means success
  std::string output;           // read to the end, never used for messages
  std::string error_output;
};

struct RegTool {
  std::filesystem::path program;  // full path: the program search could find a planted reg.exe
  // A stuck reg.exe (Wine's asks forever without /f) must not freeze the event-loop thread.
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};
  std::function<Result<process::Completed>(const process::Command&)> run = process::run;
};

// Runs reg.exe hidden with empty input; an error when it cannot be started, read or waited for.
Result<RegRun> run_reg(const RegTool& tool, std::vector<std::string> arguments);

std::vector<std::string> reg_query_arguments();
std::vector<std::string> reg_add_arguments(std::string value_data);
std::vector<std::string> reg_delete_arguments();

// A failed run's message: standard error decoded as UTF-8 (invalid sequences become U+FFFD),
// without leading and trailing Unicode white space.
std::string error_output_text(std::string_view error_output);

// True when the value exists (the query exits with 0); false also when reg.exe fails to run.
bool reg_launch_at_login_enabled(const RegTool& tool);

// On: stores the quoted path of the running program, which executable_path gives as UTF-8.
// Off: deletes the value if the query finds it. A reg.exe that cannot run makes "off" a success.
Result<Ok> reg_set_launch_at_login(const RegTool& tool, bool enabled,
                                   const std::function<Result<std::string>()>& executable_path);

}  // namespace nl::tray
