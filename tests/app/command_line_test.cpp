// The netlantern command line and the entry routine's reporting, on fake modes.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "support/temp_folder.h"

namespace nl::app {
namespace {

using Args = std::vector<OsString>;

// Copies character by character, which widens each char to a wchar_t on Windows, so the text must
// be ASCII: a two-byte UTF-8 letter would turn into two unrelated characters there.
OsString os(std::string_view ascii) {
  return OsString(ascii.begin(), ascii.end());
}

Args args(std::initializer_list<std::string_view> list) {
  Args out;
  for (std::string_view a : list) out.push_back(os(a));
  return out;
}

// An argument that is no valid text: an unpaired surrogate on Windows, a stray byte on Linux.
OsString invalid_text_argument() {
#ifdef _WIN32
  // 0xD800 is a high surrogate and needs a low one after it; the plain b that follows leaves it
  // unpaired, so the string has no UTF-8 form.
  return OsString{L'a', static_cast<wchar_t>(0xD800), L'b'};
#else
  // The byte 0xFF occurs nowhere in UTF-8. The characters are listed singly because in a string
  // literal "\xffb" the b would be read as a further hex digit.
  return OsString{'a', '\xff', 'b'};
#endif
}

struct Accepted {
  Args args;
  Command command;
};

// GoogleTest finds this by argument-dependent lookup when it prints a case. The arguments go
// through argument_text because an OsString has wide characters on Windows and cannot be written
// to a narrow stream as it is.
void PrintTo(const Accepted& c, std::ostream* out) {
  for (const auto& a : c.args) *out << argument_text(a) << ' ';
}

class AcceptedCommandLine : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedCommandLine, GivesTheCommand) {
  const auto command = parse_command_line(GetParam().args);
  ASSERT_TRUE(command);
  EXPECT_EQ(*command, GetParam().command);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptedCommandLine,
    ::testing::Values(
        Accepted{args({}), RunTray{}}, Accepted{args({"--help"}), ShowUsage{}},
        Accepted{args({"--screenshot", "shot.png"}), RunScreenshot{"shot.png"}},
        // The last path wins.
        Accepted{args({"--screenshot", "a.png", "--screenshot", "b.png"}), RunScreenshot{"b.png"}},
        // The value is taken whatever it looks like.
        Accepted{args({"--screenshot", "--help"}), RunScreenshot{"--help"}},
        Accepted{args({"--screenshot", "--screenshot"}), RunScreenshot{"--screenshot"}},
        Accepted{args({"--screenshot", ""}), RunScreenshot{""}},
        // --help ends the reading: an earlier path is dropped, later arguments are not looked at.
        Accepted{args({"--screenshot", "a.png", "--help"}), ShowUsage{}},
        Accepted{args({"--help", "--bogus", "--screenshot"}), ShowUsage{}}));

// Compares the native string of the path. A conversion to text on the way would replace the
// unpaired surrogate or stray byte, and the last comparison would fail.
TEST(CommandLine, KeepsAScreenshotPathThatIsNoValidTextExactly) {
  const auto command = parse_command_line(Args{os("--screenshot"), invalid_text_argument()});
  ASSERT_TRUE(command);
  const auto* shot = std::get_if<RunScreenshot>(&*command);
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(shot->path.native(), invalid_text_argument());
}

struct Refused {
  Args args;
  std::string error_line;
};

void PrintTo(const Refused& c, std::ostream* out) {
  *out << c.error_line;
}

class RefusedCommandLine : public ::testing::TestWithParam<Refused> {};

// Refused: the "Error: " line on standard error, status 1, and neither mode runs.
TEST_P(RefusedCommandLine, WritesTheErrorLineAndRunsNothing) {
  std::string out, err;
  int modes_run = 0;
  const EntryServices services{
      .run_screenshot_mode = [&](const std::filesystem::path&) -> Result<Ok> {
        // Both fake modes count into one number and report success, so a status of 1 cannot come
        // from a mode, and zero shows that neither was started.
        ++modes_run;
        return Ok{};
      },
      .run_tray_mode = [&]() -> EntryResult {
        ++modes_run;
        return Ok{};
      },
      .write_output = [&](std::string_view bytes) { out += bytes; },
      .write_error = [&](std::string_view bytes) { err += bytes; },
  };
  EXPECT_EQ(run_entry(GetParam().args, services), 1);
  EXPECT_EQ(err, GetParam().error_line);
  EXPECT_EQ(out, "");
  EXPECT_EQ(modes_run, 0);
}

const std::string kMissingPath = "Error: \"--screenshot requires a PNG filename\"\n";

// In the escaping cases the tab must come out as \t, the quote as \" and the backslash as \\, so
// the error stays on one line. The last case expects U+FFFD, the UTF-8 bytes EF BF BD, in place of
// the invalid unit; its literal is split before the b, which would otherwise extend the hex escape
// \xBD.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedCommandLine,
    ::testing::Values(
        Refused{args({"--screenshot"}), kMissingPath},
        Refused{args({"--screenshot", "a.png", "--screenshot"}), kMissingPath},
        Refused{args({"-h"}), "Error: \"Unknown argument: -h\"\n"},
        Refused{args({"--Help"}), "Error: \"Unknown argument: --Help\"\n"},
        Refused{args({"--HELP"}), "Error: \"Unknown argument: --HELP\"\n"},
        Refused{args({"--screenshot=a.png"}), "Error: \"Unknown argument: --screenshot=a.png\"\n"},
        Refused{args({"shot.png"}), "Error: \"Unknown argument: shot.png\"\n"},
        Refused{args({""}), "Error: \"Unknown argument: \"\n"},
        // The first unknown argument decides, even before --help.
        Refused{args({"--bogus", "--help"}), "Error: \"Unknown argument: --bogus\"\n"},
        Refused{args({"--screenshot", "a.png", "extra", "more"}),
                "Error: \"Unknown argument: extra\"\n"},
        Refused{args({"a\tb\"c\\d"}), "Error: \"Unknown argument: a\\tb\\\"c\\\\d\"\n"},
        Refused{args({"line\nbreak\r"}), "Error: \"Unknown argument: line\\nbreak\\r\"\n"},
        Refused{Args{invalid_text_argument()},
                "Error: \"Unknown argument: a\xEF\xBF\xBD"
                "b\"\n"}));

// The fake modes of one entry run, and what it wrote.
struct EntryRun {
  // This and trays, out and err add up over several runs of one object.
  std::vector<std::filesystem::path> screenshots;
  int trays = 0;
  std::string out, err;
  // What the fake modes answer; a test sets these before run() to play a failing mode.
  Result<Ok> screenshot_result = Ok{};
  EntryResult tray_result = Ok{};
  // Called from inside the fake preview, so a test can look at the file system at the moment the
  // preview would start.
  std::function<void(const std::filesystem::path&)> on_screenshot = [](const auto&) {};

  // Builds the services anew for a run, with lambdas that hold this, so the object must stay in
  // place until run_entry returns. The recorded state is not reset here: a test that runs twice
  // must clear err itself to compare the second output alone.
  int run(const Args& arguments) {
    return run_entry(arguments,
                     EntryServices{
                         .run_screenshot_mode =
                             [this](const std::filesystem::path& path) {
                               screenshots.push_back(path);
                               on_screenshot(path);
                               return screenshot_result;
                             },
                         .run_tray_mode =
                             [this] {
                               ++trays;
                               return tray_result;
                             },
                         .write_output = [this](std::string_view bytes) { out += bytes; },
                         .write_error = [this](std::string_view bytes) { err += bytes; },
                     });
  }
};

TEST(Entry, HelpWritesTheUsageTextAndRunsNothing) {
  EntryRun entry;
  EXPECT_EQ(entry.run(args({"--screenshot", "a.png", "--help"})), 0);
  EXPECT_EQ(entry.out,
            "Netlantern: a menu bar/system tray website finder.\n"
            "Usage: netlantern [--screenshot <file.png>]\n");
  EXPECT_EQ(entry.err, "");
  EXPECT_TRUE(entry.screenshots.empty());
  EXPECT_EQ(entry.trays, 0);
}

TEST(Entry, TrayModeWithoutArgumentsAndItsErrorsReported) {
  EntryRun entry;
  EXPECT_EQ(entry.run({}), 0);
  EXPECT_EQ(entry.trays, 1);
  EXPECT_EQ(entry.out + entry.err, "");

  entry.tray_result = EntryError{TextError{"Netlantern needs a desktop with a system tray host"}};
  EXPECT_EQ(entry.run({}), 1);
  EXPECT_EQ(entry.err, "Error: \"Netlantern needs a desktop with a system tray host\"\n");

  entry.err.clear();
  // An EventLoopError is shown as a named structure, unlike the TextError above, which is just its
  // quoted message.
  entry.tray_result = EntryError{EventLoopError{"CreateWindowExW failed (os error 5)"}};
  EXPECT_EQ(entry.run({}), 1);
  EXPECT_EQ(entry.err, "Error: EventLoop { message: \"CreateWindowExW failed (os error 5)\" }\n");
  EXPECT_TRUE(entry.screenshots.empty());
}

TEST(Entry, ScreenshotCreatesEveryMissingFolderBeforeThePreviewRuns) {
  testing::TempFolder scratch("nl-entry");
  const auto target = scratch.path() / "out" / "new" / "dir" / "shot.png";
  EntryRun entry;
  bool folder_there = false;
  // Looks for the folder during the preview call; a check after run() could not tell whether it
  // was made before or afterwards.
  entry.on_screenshot = [&](const std::filesystem::path& path) {
    folder_there = std::filesystem::is_directory(path.parent_path());
  };
  EXPECT_EQ(entry.run(Args{os("--screenshot"), target.native()}), 0);
  ASSERT_EQ(entry.screenshots, std::vector<std::filesystem::path>{target});
  EXPECT_TRUE(folder_there);
  EXPECT_EQ(entry.out + entry.err, "");
  EXPECT_EQ(entry.trays, 0);

  // Existing folders are fine.
  EXPECT_EQ(entry.run(Args{os("--screenshot"), target.native()}), 0);
  EXPECT_EQ(entry.err, "");
}

TEST(Entry, ScreenshotWithABareFileNameCreatesNoFolder) {
  // A bare file name has an empty parent_path(), so there is nothing to create, and that must
  // count as success.
  EXPECT_TRUE(create_parent_directories("shot.png"));
  EntryRun entry;
  EXPECT_EQ(entry.run(args({"--screenshot", "shot.png"})), 0);
  EXPECT_EQ(entry.screenshots, std::vector<std::filesystem::path>{"shot.png"});
}

TEST(Entry, AFileInTheWayOfTheFolderIsAnOsErrorAndThePreviewDoesNotRun) {
  testing::TempFolder scratch("nl-entry");
  // The temporary stream is closed at the end of this statement, so a regular file named out is on
  // disk when run_entry tries to make out/new/dir beneath it.
  std::ofstream(scratch.path() / "out") << "x";
  EntryRun entry;
  const auto target = scratch.path() / "out" / "new" / "dir" / "shot.png";
  EXPECT_EQ(entry.run(Args{os("--screenshot"), target.native()}), 1);
  EXPECT_TRUE(entry.screenshots.empty());
  // The code and the message depend on the platform, so just the fixed frame around them is
  // checked.
  EXPECT_TRUE(entry.err.starts_with("Error: Os { code: ")) << entry.err;
  EXPECT_TRUE(entry.err.ends_with("\" }\n")) << entry.err;
  EXPECT_NE(entry.err.find(", category: \""), std::string::npos) << entry.err;
}

TEST(Entry, APreviewErrorIsReportedAsQuotedText) {
  EntryRun entry;
  entry.screenshot_result = make_error("Could not open the \"preview\" window");
  EXPECT_EQ(entry.run(args({"--screenshot", "shot.png"})), 1);
  EXPECT_EQ(entry.err, "Error: \"Could not open the \\\"preview\\\" window\"\n");
}

TEST(DebugRendering, OsErrorShowsCodeCategoryAndMessage) {
  // A code made from std::errc belongs to the generic category, hence the fixed name below, while
  // its number and message may differ between platforms and are taken from the code itself.
  const auto code = std::make_error_code(std::errc::not_a_directory);
  EXPECT_EQ(debug_rendering(EntryError{OsError{code}}),
            "Os { code: " + std::to_string(code.value()) + ", category: \"generic\", message: \"" +
                code.message() + "\" }");
}

}  // namespace
}  // namespace nl::app
