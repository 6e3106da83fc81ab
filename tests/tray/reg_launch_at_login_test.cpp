// The reg.exe side of launch at login against a stand-in tool, on both platforms.
#include "tray/reg_launch_at_login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace nl::tray {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Arguments = std::vector<std::string>;

// The per-user Run key, which Windows reads at sign-in; writing there needs no administrator
// rights.
const std::string kKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class StandInReg : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto self = process::executable_path();
    ASSERT_TRUE(self.ok()) << self.error().message;
    std::filesystem::copy_file(self->parent_path() / NL_FAKE_REG_NAME, program_);
  }

  // What the stand-in does for one verb.
  void behave(const std::string& verb, int exit_code, const std::string& error_output = "") {
    // Both streams are temporaries, closed at the end of their statement, so the files are
    // complete before the tool starts. A second call for the same verb overwrites the first.
    // Binary mode keeps "\r\n" from being changed on Windows.
    std::ofstream(folder_.path() / (verb + ".exit")) << exit_code;
    std::ofstream(folder_.path() / (verb + ".stderr"), std::ios::binary) << error_output;
  }
  void hang(const std::string& verb) { std::ofstream(folder_.path() / (verb + ".hang")) << ""; }

  // The tool, with every run it makes written down.
  RegTool tool() {
    RegTool reg{program_};
    // Records the arguments before the process is started, so an attempt that fails to start is
    // listed too. The lambda holds `this`, so the returned tool must not outlive the fixture. It
    // also needs at least one argument, the verb, for the outcome text.
    reg.run = [this](const process::Command& command) {
      runs_.push_back(command.arguments);
      auto completed = process::run(command);
      outcomes_ += " " + command.arguments.front() + ": " +
                   (completed ? "exit " + std::to_string(completed->exit_code)
                              : "not run (" + completed.error().message + ")");
      return completed;
    };
    return reg;
  }

  // Empty when the change succeeded; else its error and what each run of the tool gave.
  std::string change(bool enabled) {
    const auto changed = reg_set_launch_at_login(tool(), enabled, path);
    return changed ? "" : "failed: \"" + changed.error().message + "\";" + outcomes_;
  }

  // Handed over as a function because finding the path can fail. The space in "Program Files"
  // makes the quoting matter.
  static Result<std::string> path() {
    return std::string("C:\\Program Files\\Netlantern\\netlantern.exe");
  }

  testing::TempFolder folder_{"nl-stand-in-reg"};
  // Built from `folder_`, so it must stay declared after it.
  std::filesystem::path program_ = folder_.path() / NL_FAKE_REG_NAME;
  std::vector<Arguments> runs_;
  std::string outcomes_;
};

TEST_F(StandInReg, TurningOnAddsTheQuotedPathWithForce) {
  ASSERT_EQ(change(true), "");
  // The quotes are part of the stored data, since the Run value is a command line and would
  // otherwise be split at the space. Without /f, reg.exe would ask before overwriting an existing
  // value and wait for an answer.
  EXPECT_THAT(runs_,
              ElementsAre(Arguments{"add", kKey, "/v", "Netlantern", "/t", "REG_SZ", "/d",
                                    "\"C:\\Program Files\\Netlantern\\netlantern.exe\"", "/f"}));
}

TEST_F(StandInReg, TurningOffQueriesThenDeletesWithForce) {
  behave("query", 0);
  ASSERT_EQ(change(false), "");
  EXPECT_THAT(runs_, ElementsAre(Arguments{"query", kKey, "/v", "Netlantern"},
                                 Arguments{"delete", kKey, "/v", "Netlantern", "/f"}));
}

// Deleting a missing value is an error for reg.exe, so the query comes first and its failure ends
// the change as a success.
TEST_F(StandInReg, TurningOffWhenAbsentRunsNoDelete) {
  behave("query", 1,
         "ERROR: The system was unable to find the specified registry key or value.\r\n");
  ASSERT_EQ(change(false), "");
  EXPECT_THAT(runs_, ElementsAre(Arguments{"query", kKey, "/v", "Netlantern"}));
}

// Only the exit code counts; the outputs are not looked at.
TEST_F(StandInReg, QueryAnswersByExitCode) {
  // A tool that breaks with 2 or -1 reads as off, just like the plain "not found" of 1.
  const struct {
    int exit_code;
    bool enabled;
  } cases[] = {{0, true}, {1, false}, {2, false}, {-1, false}};
  for (const auto& c : cases) {
    behave("query", c.exit_code, "noise on standard error");
    EXPECT_EQ(reg_launch_at_login_enabled(tool()), c.enabled) << "exit code " << c.exit_code;
  }
}

// Wine's reg.exe writes its messages to standard output; the stand-in shows that only standard
// error is read, as Windows' reg.exe writes it.
TEST_F(StandInReg, FailedChangeReportsTrimmedStandardError) {
  // Trimming works at both ends and leaves the line break and tab between two lines alone. Empty
  // standard error gives an empty message with no text made up for it. The byte 0xFF is not valid
  // UTF-8 and becomes U+FFFD.
  const struct {
    std::string error_output;
    std::string message;
  } cases[] = {
      {"ERROR: Access is denied.\r\n", "ERROR: Access is denied."},
      {"", ""},
      {" \t\r\n", ""},
      {"\n  first line\r\n\tsecond line \n", "first line\r\n\tsecond line"},
      {"bad \xff byte\n", "bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : cases) {
    behave("add", 1, c.error_output);
    const auto on = reg_set_launch_at_login(tool(), true, path);
    ASSERT_FALSE(on.ok());
    EXPECT_EQ(on.error().message, c.message);

    // Turning off must get past the query to reach the delete whose failure is examined.
    behave("query", 0);
    behave("delete", 5, c.error_output);
    const auto off = reg_set_launch_at_login(tool(), false, path);
    ASSERT_FALSE(off.ok());
    EXPECT_EQ(off.error().message, c.message);
  }
}

// reg.exe missing (or unable to start): off already holds, on must say why it failed.
TEST_F(StandInReg, ToolThatCannotStart) {
  program_ = folder_.path() / "missing-reg.exe";
  EXPECT_FALSE(reg_launch_at_login_enabled(tool()));
  // The question just asked was recorded as a run too; clearing leaves the runs of turning off
  // alone.
  runs_.clear();
  EXPECT_TRUE(reg_set_launch_at_login(tool(), false, path).ok());
  EXPECT_THAT(runs_, ElementsAre(Arguments{"query", kKey, "/v", "Netlantern"}));
  const auto on = reg_set_launch_at_login(tool(), true, path);
  ASSERT_FALSE(on.ok());
  EXPECT_THAT(on.error().message, StartsWith("Could not start "));
  EXPECT_THAT(on.error().message, HasSubstr("missing-reg.exe"));
}

TEST_F(StandInReg, UnknownOwnPathRunsNothing) {
  // The path is asked for before the tool is run, so its error comes back unchanged and the
  // registry is not touched.
  const auto on = reg_set_launch_at_login(tool(), true, [] {
    return Result<std::string>(make_error("Could not determine the program's path: gone"));
  });
  ASSERT_FALSE(on.ok());
  EXPECT_EQ(on.error().message, "Could not determine the program's path: gone");
  EXPECT_THAT(runs_, IsEmpty());
}

// A reg.exe that never ends must not hold the event-loop thread: it is ended and counts as a
// failure to run.
TEST_F(StandInReg, StuckToolIsEndedAndFails) {
  auto reg = tool();
  // Short enough for a quick test; the same number must appear in the message. The changed tool is
  // kept in `reg`, as a fresh one from tool() would have the default limit.
  reg.timeout = std::chrono::milliseconds(300);
  hang("add");
  const auto on = reg_set_launch_at_login(reg, true, path);
  ASSERT_FALSE(on.ok());
  EXPECT_THAT(on.error().message, HasSubstr("did not finish within 300 milliseconds"));
  // A query that had to be ended counts as off, so turning off finds nothing to delete and
  // succeeds.
  hang("query");
  EXPECT_FALSE(reg_launch_at_login_enabled(reg));
  EXPECT_TRUE(reg_set_launch_at_login(reg, false, path).ok());
}

TEST(ErrorOutputText, DecodesAndTrimsUnicodeWhiteSpace) {
  // U+00A0, U+3000, U+2028 and U+0085 are white space and are trimmed; U+FEFF and U+200B are not
  // and stay. Bad bytes follow the usual UTF-8 replacement: the cut-off "\xe2\x82" gives one
  // U+FFFD, the overlong "\xc0\xaf" two, and the encoded surrogate "\xed\xa0\x80" three, as 0xA0
  // cannot follow 0xED.
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain", "plain"},
      {"\xc2\xa0\xe3\x80\x80no-break and ideographic\xe2\x80\xa8\xc2\x85",
       "no-break and ideographic"},
      {"\xef\xbb\xbfnot white space\xe2\x80\x8b", "\xef\xbb\xbfnot white space\xe2\x80\x8b"},
      {"inner \t\n kept", "inner \t\n kept"},
      {"\xe2\x80\x83\xe2\x80\xaf", ""},
      {"cut \xe2\x82", "cut \xef\xbf\xbd"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {" \xed\xa0\x80 ", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_output_text(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace nl::tray
