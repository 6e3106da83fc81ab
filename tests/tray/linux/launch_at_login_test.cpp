// Launch at login on Linux: the XDG autostart entry, in a temporary XDG_CONFIG_HOME.
#include <stdlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "platform/process.h"
#include "support/temp_folder.h"
#include "tray/launch_at_login.h"
#include "tray/linux/xdg_autostart.h"

namespace nl::tray {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using testing::read_file;

// A config home that is unset, empty or relative is ignored, so three of the four rows fall back
// to `.config` under the home folder. The absolute "/cfg" is the one taken as given.
TEST(XdgAutostart, EntryPathFollowsBaseDirectoryRules) {
  const struct {
    const char* config_home;
    const char* home;
    const char* entry;
  } cases[] = {
      {"/cfg", "/home/u", "/cfg/autostart/netlantern.desktop"},
      {nullptr, "/home/u", "/home/u/.config/autostart/netlantern.desktop"},
      {"", "/home/u", "/home/u/.config/autostart/netlantern.desktop"},
      {"relative/cfg", "/home/u", "/home/u/.config/autostart/netlantern.desktop"},
  };
  for (const auto& c : cases) {
    const auto entry = xdg::autostart_entry_path(c.config_home, c.home);
    ASSERT_TRUE(entry.ok());
    EXPECT_EQ(entry->string(), c.entry);
  }
  // With neither variable usable there is nothing to build on, so the result must be an error, not
  // a path relative to the working directory.
  EXPECT_FALSE(xdg::autostart_entry_path(nullptr, nullptr).ok());
  EXPECT_FALSE(xdg::autostart_entry_path("", "").ok());
}

// Quoted as an Exec argument, then escaped as a string value: a literal backslash takes four.
TEST(XdgAutostart, ExecValueQuotesThePath) {
  // A double quote becomes `\"` in the first step, and the second step doubles that backslash,
  // giving `\\"`. Tab and newline pass the quoting unchanged and get just the second step, so they
  // end as `\t` and `\n` with a single backslash. A percent sign is doubled, since Exec would
  // otherwise read `%f` as a field code.
  const struct {
    std::string path;
    std::string exec;
  } cases[] = {
      {"/usr/bin/netlantern", R"("/usr/bin/netlantern")"},
      {"/opt/my apps/netlantern", R"("/opt/my apps/netlantern")"},
      {"/a\"b", R"("/a\\"b")"},
      {"/a\\b", R"("/a\\\\b")"},
      {"/a$HOME/`x`", R"("/a\\$HOME/\\`x\\`")"},
      {"/100%/%f", R"("/100%%/%%f")"},
      {"/tab\there/new\nline", R"("/tab\there/new\nline")"},
      {"/caf\xc3\xa9 'single' ;&|<>*?#()~", "\"/caf\xc3\xa9 'single' ;&|<>*?#()~\""},
  };
  for (const auto& c : cases) {
    const auto exec = xdg::exec_value(c.path);
    ASSERT_TRUE(exec.ok()) << c.path;
    EXPECT_EQ(*exec, c.exec);
  }
  // Tab and newline have an escape in a desktop entry string, the bell character has none, so the
  // path is refused.
  EXPECT_FALSE(xdg::exec_value("/bell\a").ok());
}

// Keeps the tests away from the user's own autostart entry. The `config` folder is named but not
// created, so turning on has to make the missing folders itself.
class XdgLaunchAtLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string because a later setenv may invalidate the pointer from getenv. When the
    // variable was unset, `saved_` stays empty and TearDown unsets it again instead of leaving an
    // empty value.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old;
    use_config_home(folder_.path() / "config");
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  void use_config_home(const std::filesystem::path& path) {
    ::setenv("XDG_CONFIG_HOME", path.c_str(), 1);
  }
  // Tied to the `config` folder chosen in SetUp; these two paths do not follow a later call of
  // use_config_home.
  std::filesystem::path autostart() const { return folder_.path() / "config" / "autostart"; }
  std::filesystem::path entry() const { return autostart() / "netlantern.desktop"; }

  testing::TempFolder folder_{"nl-xdg-autostart"};
  std::optional<std::string> saved_;
};

TEST_F(XdgLaunchAtLogin, OnOffTable) {
  EXPECT_FALSE(is_launch_at_login_enabled());
  ASSERT_TRUE(set_launch_at_login(false).ok());  // absent: nothing to do
  EXPECT_FALSE(is_launch_at_login_enabled());

  ASSERT_TRUE(set_launch_at_login(true).ok());
  EXPECT_TRUE(is_launch_at_login_enabled());
  // The entry must start the program that made the call, which here is the test program itself.
  const auto self = process::executable_path();
  ASSERT_TRUE(self.ok());
  const std::string contents = read_file(entry());
  EXPECT_THAT(contents, StartsWith("[Desktop Entry]\n"));
  EXPECT_THAT(contents, HasSubstr("\nType=Application\n"));
  EXPECT_THAT(contents, HasSubstr("\nExec=\"" + self->string() + "\"\n"));

  // An entry naming another program still means on, and turning on rewrites it.
  std::ofstream(entry()) << "[Desktop Entry]\nType=Application\nExec=/usr/bin/other\n";
  EXPECT_TRUE(is_launch_at_login_enabled());
  ASSERT_TRUE(set_launch_at_login(true).ok());
  // Comparing with the whole first text shows that nothing of the foreign entry is left and that
  // turning on gives the same bytes again.
  EXPECT_EQ(read_file(entry()), contents);

  ASSERT_TRUE(set_launch_at_login(false).ok());
  EXPECT_FALSE(is_launch_at_login_enabled());
  EXPECT_FALSE(std::filesystem::exists(entry()));
  // The temporary file of the atomic write is gone too.
  EXPECT_TRUE(std::filesystem::is_empty(autostart()));
}

// The entry names the running program, so a path with spaces can be tested just by running another
// program from such a folder.
TEST_F(XdgLaunchAtLogin, ProgramInFolderWithSpaces) {
  const auto self = process::executable_path();
  ASSERT_TRUE(self.ok());
  const auto folder = folder_.path() / "folder with spaces";
  std::filesystem::create_directories(folder);
  const auto probe = folder / "launch at login probe";
  // copy_file keeps the file's permissions, so the copy can be executed.
  std::filesystem::copy_file(self->parent_path() / NL_LAUNCH_AT_LOGIN_PROBE_NAME, probe);

  // The child must inherit XDG_CONFIG_HOME for its entry to land where this test reads it.
  const auto on = process::run({probe, {"on"}, std::chrono::seconds(30)});
  ASSERT_TRUE(on.ok()) << on.error().message;
  ASSERT_EQ(on->exit_code, 0u) << on->error_output;
  EXPECT_THAT(read_file(entry()), HasSubstr("\nExec=\"" + probe.string() + "\"\n"));
  const auto query = process::run({probe, {"query"}, std::chrono::seconds(30)});
  ASSERT_TRUE(query.ok());
  EXPECT_EQ(query->output, "true");
}

// Failures are single lines naming what could not be done.
TEST_F(XdgLaunchAtLogin, FailuresAreOneLineTexts) {
  const auto blocker = folder_.path() / "a file";
  std::ofstream(blocker) << "";
  use_config_home(blocker);  // autostart/ cannot be made under a plain file
  const auto on = set_launch_at_login(true);
  ASSERT_FALSE(on.ok());
  EXPECT_THAT(on.error().message, StartsWith("Could not create "));
  EXPECT_EQ(on.error().message.find('\n'), std::string::npos);
  EXPECT_FALSE(is_launch_at_login_enabled());
  EXPECT_TRUE(set_launch_at_login(false).ok());  // no entry can be there

  // The entry's place taken by a folder: the rename fails and the temporary file is removed.
  use_config_home(folder_.path() / "config");
  // The folder holds another one, so neither a rename over it nor a plain remove can clear it
  // away.
  std::filesystem::create_directories(entry() / "inside");
  const auto blocked = set_launch_at_login(true);
  ASSERT_FALSE(blocked.ok());
  EXPECT_THAT(blocked.error().message, StartsWith("Could not write "));
  // The one item left is the blocking folder; a forgotten temporary file would make it two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(autostart()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace nl::tray
