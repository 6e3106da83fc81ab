/*
 * Reads and changes the launch-at-login value by running reg.exe once per step and judging it by
 * its exit code. The argument builders supply the command lines, run_reg performs the run, and
 * outcome turns it into success or a message; no state is cached.
 */
#include "tray/reg_launch_at_login.h"

#include <utility>

#include "text/whitespace.h"

namespace nl::tray {

// An error here means the run itself did not complete. A nonzero exit code is still a successful
// result, left for the caller to judge.
Result<RegRun> run_reg(const RegTool& tool, std::vector<std::string> arguments) {
  auto completed = tool.run(process::Command{tool.program, std::move(arguments), tool.timeout});
  if (!completed) return completed.error();
  return RegRun{completed->exit_code, std::move(completed->output),
                std::move(completed->error_output)};
}

std::vector<std::string> reg_query_arguments() {
  return {"query", std::string(kRunKey), "/v", std::string(kRunValueName)};
}

// "/f" overwrites an existing value without asking.
std::vector<std::string> reg_add_arguments(std::string value_data) {
  return {"add", std::string(kRunKey),  "/v", std::string(kRunValueName), "/t", "REG_SZ",
          "/d",  std::move(value_data), "/f"};
}

// "/f" deletes without asking.
std::vector<std::string> reg_delete_arguments() {
  return {"delete", std::string(kRunKey), "/v", std::string(kRunValueName), "/f"};
}

std::string error_output_text(std::string_view error_output) {
  return text::trim_white_space(error_output);
}

bool reg_launch_at_login_enabled(const RegTool& tool) {
  const auto query = run_reg(tool, reg_query_arguments());
  return query.ok() && query->exit_code == 0;
}

namespace {

// Two failures are told apart: a run that never completed keeps its own error, while a nonzero
// exit gives the tool's error text, which may be empty.
Result<Ok> outcome(const Result<RegRun>& run) {
  if (!run) return run.error();
  if (run->exit_code == 0) return Ok{};
  return make_error(error_output_text(run->error_output));
}

}  // namespace

Result<Ok> reg_set_launch_at_login(const RegTool& tool, bool enabled,
                                   const std::function<Result<std::string>()>& executable_path) {
  if (enabled) {
    // The path is asked for only when turning on, so turning off works even if it cannot be found.
    const auto path = executable_path();
    if (!path) return path.error();
    // The quotes are stored as part of the value, so a path with spaces, such as C:\My Apps\n.exe,
    // is read as one program at login.
    return outcome(run_reg(tool, reg_add_arguments("\"" + *path + "\"")));
  }
  // Nothing to delete, or no way to look: off is already the state.
  if (!reg_launch_at_login_enabled(tool)) return Ok{};
  return outcome(run_reg(tool, reg_delete_arguments()));
}

}  // namespace nl::tray
