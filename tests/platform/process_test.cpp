#include "platform/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>

#include <cerrno>
#endif

#include "support/temp_folder.h"

namespace nl::process {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::filesystem::path helper() {
  auto self = executable_path();
  EXPECT_TRUE(self.ok());
  return self->parent_path() / NL_PROCESS_HELPER_NAME;
}

Command helper_command(std::vector<std::string> arguments) {
  return Command{helper(), std::move(arguments), std::chrono::seconds(30)};
}

// Two digits make one byte: "6869" gives "hi". An empty line gives an empty string, which is how
// an empty argument survives the trip.
std::string unhex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// The helper prints one block per way it parsed its command line, each ended by "--".
std::vector<std::vector<std::string>> parses_of(const std::string& output) {
  // One block is open from the start, and each "--" closes it by opening the next.
  // "6869\n--\n\n--\n" gives {"hi"}, {""} and an unused third block. An argument of "--" cannot be
  // taken for the separator, since it arrives as "2d2d".
  std::vector<std::vector<std::string>> parses(1);
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string_view line(output.data() + start, end - start);
    if (line == "--") {
      parses.emplace_back();
    } else {
      parses.back().push_back(unhex(line));
    }
    start = end + 1;
  }
  parses.pop_back();  // the empty block after the last "--"
  return parses;
}

TEST(Process, ExecutablePathNamesThisTest) {
  auto self = executable_path();
  ASSERT_TRUE(self.ok()) << self.error().message;
  EXPECT_TRUE(self->is_absolute());
  EXPECT_THAT(self->filename().string(), StartsWith("process_tests"));
}

// Each argument must reach the child exactly, whatever the quoting has to do on the way.
TEST(Process, ArgumentsArriveExactly) {
  const std::vector<std::string> arguments = {
      "plain",
      "",
      "two words",
      "tab\there",
      "new\nline",
      "\"quoted\"",
      "\"C:\\Program Files\\Netlantern\\netlantern.exe\"",
      "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run",
      "trailing\\",
      "trailing space\\",
      "trailing\\\\",
      "\\\\server\\share\\",
      "back\\\"slash",
      "\\\"",
      "\"",
      "\"\"",
      "a\\\\\\\"b",
      "*?<>|&^%PATH%$HOME`",
      "'single'",
      "/v",
      "caf\xc3\xa9 \xe2\x80\xaf \xf0\x9f\x8c\x90",
  };
  // The mode word comes first and the helper leaves it out of its printout, so each parse can be
  // compared with `arguments` as it stands.
  std::vector<std::string> command_arguments = {"argv"};
  command_arguments.insert(command_arguments.end(), arguments.begin(), arguments.end());
  auto run_result = run(helper_command(command_arguments));
  ASSERT_TRUE(run_result.ok()) << run_result.error().message;
  EXPECT_EQ(run_result->exit_code, 0u) << run_result->error_output;
  const auto parses = parses_of(run_result->output);
  // An empty list would let the loop below pass without comparing anything.
  ASSERT_FALSE(parses.empty());
  for (const auto& parse : parses) EXPECT_EQ(parse, arguments);
}

// The child fills both pipes in turn: reading one stream to its end first would deadlock.
TEST(Process, LargeOutputOnBothStreams) {
  // Neither size is a multiple of the helper's 4096-byte chunk, so each stream ends in a partial
  // write. Standard output is also the longer one and goes on alone at the end.
  constexpr std::size_t out_bytes = 3 * 1024 * 1024 + 17;
  constexpr std::size_t err_bytes = 2 * 1024 * 1024 + 5;
  auto run_result =
      run(helper_command({"flood", std::to_string(out_bytes), std::to_string(err_bytes)}));
  ASSERT_TRUE(run_result.ok()) << run_result.error().message;
  EXPECT_EQ(run_result->exit_code, 0u);
  // The sizes must hold before the loops below may index up to them.
  ASSERT_EQ(run_result->output.size(), out_bytes);
  ASSERT_EQ(run_result->error_output.size(), err_bytes);
  for (std::size_t i = 0; i < out_bytes; ++i) {
    // The helper writes byte i by the same formula, so byte 26 is 'a' again and a lost or repeated
    // byte shows at its position. ASSERT stops at the first mismatch instead of reporting
    // millions.
    ASSERT_EQ(run_result->output[i], static_cast<char>('a' + i % 26)) << "stdout byte " << i;
  }
  for (std::size_t i = 0; i < err_bytes; ++i) {
    ASSERT_EQ(run_result->error_output[i], static_cast<char>('0' + i % 10)) << "stderr byte " << i;
  }
}

TEST(Process, ExitCodeIsReported) {
  // The codes stay within 0 to 255 because a POSIX exit status keeps only eight bits.
  for (const std::uint32_t code : {0u, 1u, 42u, 255u}) {
    auto run_result = run(helper_command({"exit", std::to_string(code)}));
    ASSERT_TRUE(run_result.ok()) << run_result.error().message;
    EXPECT_EQ(run_result->exit_code, code);
    EXPECT_EQ(run_result->output, "");
    EXPECT_EQ(run_result->error_output, "");
  }
}

// An inherited terminal or console would leave the child waiting for input until the timeout.
TEST(Process, StandardInputIsEmpty) {
  auto command = helper_command({"stdin"});
  command.timeout = std::chrono::seconds(20);
  auto run_result = run(command);
  ASSERT_TRUE(run_result.ok()) << run_result.error().message;
  EXPECT_EQ(run_result->output, "0");
}

TEST(Process, ChildStillRunningAtTimeoutIsEndedAndFails) {
  auto command = helper_command({"sleep"});
  command.timeout = std::chrono::milliseconds(500);
  const auto started = std::chrono::steady_clock::now();
  auto run_result = run(command);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(run_result.ok());
  EXPECT_THAT(run_result.error().message, HasSubstr("did not finish within 500 milliseconds"));
  // The helper sleeps a minute; returning well before shows it was ended, not waited for.
  EXPECT_LT(took, std::chrono::seconds(30));
}

// Both streams end early, but the wait for the child's exit keeps to the same deadline.
TEST(Process, ChildThatClosesItsStreamsIsStillTimed) {
  // This mode closes both streams and then sleeps for a minute. A run() that waited without limit
  // after the end of both streams would return success here.
  auto command = helper_command({"quiet-sleep"});
  command.timeout = std::chrono::milliseconds(700);
  auto run_result = run(command);
  ASSERT_FALSE(run_result.ok());
  EXPECT_THAT(run_result.error().message, HasSubstr("did not finish within 700 milliseconds"));
}

TEST(Process, MissingProgramFailsToStart) {
  auto command = helper_command({});
  command.program = helper().parent_path() / "no-such-program.exe";
  auto run_result = run(command);
  ASSERT_FALSE(run_result.ok());
  // Only the fixed start and the program name are compared, because the reason after the colon is
  // up to the system.
  EXPECT_THAT(run_result.error().message, StartsWith("Could not start "));
  EXPECT_THAT(run_result.error().message, HasSubstr("no-such-program.exe: "));
}

// What a started child wrote with the helper's record mode, once it is there (none after 30 s).
std::optional<std::string> recorded(const std::filesystem::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return testing::read_file(file);
}

// start returns at once; the child runs on its own with the arguments exactly as given.
TEST(Process, StartedChildRunsOnWithItsArgumentsAndIsNotWaitedFor) {
  testing::TempFolder folder("nl-process-start");
  const auto file = folder.path() / "record.txt";
  const std::vector<std::string> arguments = {"two words", "\"quoted\"", "trailing\\", "",
                                              "caf\xc3\xa9 \xf0\x9f\x8c\x90"};
  std::vector<std::string> start_arguments = {"record", file.string()};
  start_arguments.insert(start_arguments.end(), arguments.begin(), arguments.end());
  auto started = start(helper(), start_arguments);
  ASSERT_TRUE(started.ok()) << started.error().message;
#ifndef _WIN32
  // The helper is a grandchild that init reaps: this process has no child left to wait for.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
#endif
  const auto text = recorded(file);
  ASSERT_TRUE(text) << "the started helper wrote nothing";
  const auto parses = parses_of(*text);
  ASSERT_FALSE(parses.empty());
  for (const auto& parse : parses) EXPECT_EQ(parse, arguments);
}

TEST(Process, StartOfAMissingProgramGivesTheSystemMessage) {
  auto started = start(helper().parent_path() / "no-such-program.exe", {});
  ASSERT_FALSE(started.ok());
  // ENOENT on Linux; ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND on Windows.
  EXPECT_THAT(started.error().message, ::testing::AnyOf(::testing::EndsWith(" (os error 2)"),
                                                        ::testing::EndsWith(" (os error 3)")));
  EXPECT_GT(started.error().message.size(), std::string(" (os error 2)").size());
}

}  // namespace
}  // namespace nl::process
