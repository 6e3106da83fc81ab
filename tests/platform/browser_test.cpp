#include "platform/browser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "text/quote.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace nl::browser {
namespace {

namespace fs = std::filesystem;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using Arguments = std::vector<std::string>;

fs::path stand_in() {
  auto self = process::executable_path();
  EXPECT_TRUE(self.ok());
  return self->parent_path() / NL_BROWSER_STAND_IN_NAME;
}

#ifdef _WIN32
// Reads and changes the http association; only in a private Wine prefix, never a user's real one.
bool under_wine() {
  // Wine's ntdll exports wine_get_version and the one in Windows does not, so finding the export
  // tells them apart.
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Wine's HKCR is the machine's Software\Classes and does not see HKCU's; the test's prefix is its
// own.
void register_browser(const std::wstring& command) {
  HKEY key = nullptr;
  // An existing key is opened rather than refused, so a test can call this again to replace the
  // command that SetUp registered.
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CLASSES_ROOT, L"http\\shell\\open\\command", 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The registry wants the size in bytes with the terminating null: a command of 10 characters
  // gives (10 + 1) * 2 = 22.
  const auto size = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
  // A null value name addresses the key's default value, which is where the shell looks for the
  // command line.
  EXPECT_EQ(::RegSetValueExW(key, nullptr, 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(command.c_str()), size),
            ERROR_SUCCESS);
  ::RegCloseKey(key);
}

// The quotes keep a path with spaces together as one program name when the command is split.
std::wstring quoted_stand_in() {
  return L"\"" + stand_in().wstring() + L"\"";
}
#endif

class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // Skipping returns from SetUp before anything is changed. TearDown still runs then, with
    // directory_ empty.
    if (!under_wine()) GTEST_SKIP() << "changes the http association: runs only under Wine";
#endif
    // The clock count gives successive tests different directories, so late output from one is not
    // read as another's.
    directory_ = fs::temp_directory_path() /
                 ("nl-browser-test-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(directory_);
    output_ = directory_ / "arguments";
#ifdef _WIN32
    ::SetEnvironmentVariableW(L"NL_BROWSER_STAND_IN_OUTPUT", output_.wstring().c_str());
    register_browser(quoted_stand_in() + L" \"%1\"");
#else
    ::setenv("NL_BROWSER_STAND_IN_OUTPUT", output_.c_str(), 1);
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    const fs::path bin = directory_ / "bin";
    fs::create_directories(bin);
    // PATH will hold this directory alone, so an xdg-open installed on the machine cannot be
    // started by accident.
    fs::create_symlink(stand_in(), bin / "xdg-open");
    ::setenv("PATH", bin.c_str(), 1);
#endif
  }

  void TearDown() override {
#ifndef _WIN32
    ::setenv("PATH", saved_path_.c_str(), 1);
#endif
    // With an error code remove_all does not throw, so a file still in use cannot turn a finished
    // test into a failure.
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }

  // The stand-in's arguments once it has written them, or nothing after a generous wait. Under
  // Wine the file just renamed into place may for a moment refuse to open or to go: both retry.
  std::optional<Arguments> arguments_received() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto wait_a_little = [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return std::chrono::steady_clock::now() < deadline;
    };
    std::string bytes;
    while (true) {
      std::ifstream file(output_, std::ios::binary | std::ios::ate);
      if (const std::streamoff size = file.tellg(); file && size >= 0) {
        bytes.resize(static_cast<std::size_t>(size));
        if (file.seekg(0).read(bytes.data(), size)) break;
      }
      if (!wait_a_little()) return std::nullopt;
    }
    std::error_code error;
    while (!fs::remove(output_, error) && error) {
      if (!wait_a_little()) {
        ADD_FAILURE() << "the stand-in's file stays: " << error.message();
        break;
      }
    }
    Arguments arguments;
    for (std::size_t start = 0; start < bytes.size();) {
      const std::size_t end = bytes.find('\0', start);
      arguments.push_back(bytes.substr(start, end - start));
      start = end + 1;
    }
    return arguments;
  }

  // Everything the stand-in received up to a marker address opened now. Nothing started before
  // the call shows as an empty list: anything that did started first and shows ahead of the marker.
  std::vector<Arguments> received_before_a_marker() {
    const std::string marker = "http://marker.local/";
    const auto opened = open_in_default_browser(marker);
    EXPECT_TRUE(opened.ok()) << opened.error().message;
    std::vector<Arguments> before;
    while (auto arguments = arguments_received()) {
      if (*arguments == Arguments{marker}) return before;
      before.push_back(std::move(*arguments));
    }
    ADD_FAILURE() << "the marker never arrived";
    return before;
  }

  fs::path directory_;
  fs::path output_;
#ifndef _WIN32
  std::string saved_path_;
#endif
};

// The serialised address arrives as one argument, byte for byte: characters that a command line or
// a shell would treat specially (&, ', %, %1 and %* as in a placeholder, %PATH%) stay as they are,
// and those that could split it (spaces, quotes) arrive percent-encoded.
TEST_F(Browser, AddressArrivesAsOneArgument) {
  // The expected form is the normalised address: scheme and host in lower case, "/" for a missing
  // path, and non-ASCII characters as their UTF-8 bytes, so é becomes %C3%A9.
  const struct {
    std::string url;
    std::string expected;
  } cases[] = {
      {"http://192.168.1.20", "http://192.168.1.20/"},
      {"https://printer.local:8443/cgi-bin/status?page=1&lang=en&q='x'#top",
       "https://printer.local:8443/cgi-bin/status?page=1&lang=en&q=%27x%27#top"},
      {"http://[fe80::1]/a b/\"q\"?x=\"1 2\"&y=%1%*%L&z=%PATH%",
       "http://[fe80::1]/a%20b/%22q%22?x=%221%202%22&y=%1%*%L&z=%PATH%"},
      {"HTTP://Nas.Example/\xc3\xa9t\xc3\xa9", "http://nas.example/%C3%A9t%C3%A9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto opened = open_in_default_browser(c.url);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    // A split address would give a longer list and a timeout gives nullopt; both differ from the
    // one-element list.
    EXPECT_EQ(arguments_received(), Arguments{c.expected});
  }
}

TEST_F(Browser, RefusesAnythingButWebAddressesWithoutStartingAnything) {
  for (const std::string url :
       {"file:///etc/passwd", "javascript:alert(1)", "ftp://nas.local/", "mailto:a@example.com",
        "/index.html", "", "http://exa mple.com/", "\"; calc.exe", "-h http://x/",
        "data:text/html,<script>1</script>"}) {
    const auto opened = open_in_default_browser(url);
    ASSERT_FALSE(opened.ok()) << url;
    EXPECT_EQ(opened.error().message, "not a web address: " + text::quote(url));
  }
  EXPECT_EQ(received_before_a_marker(), std::vector<Arguments>{});
}

#ifdef _WIN32

// The address replaces the placeholder wherever it stands, or follows a command without one; the
// other arguments keep their text.
TEST_F(Browser, PlaceholderIsReplacedOrAddressAppended) {
  // Already in normalised form, so it must come back unchanged.
  const std::string url = "http://nas.local/a?b=1&c=2";
  const struct {
    std::wstring arguments;
    Arguments expected;
  } cases[] = {
      {L" -osint -url \"%1\"", {"-osint", "-url", url}},
      {L" -nohome", {"-nohome", url}},
      {L" --app=%1 \"two words\"", {"--app=" + url, "two words"}},
      {L" %L", {url}},
      {L" %*", {url}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.front());
    register_browser(quoted_stand_in() + c.arguments);
    const auto opened = open_in_default_browser(url);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ(arguments_received(), c.expected);
  }
}

TEST_F(Browser, UnusableRegisteredCommandsAreReported) {
  const struct {
    std::wstring command;
    std::string reason;
  } cases[] = {
      {L"   ", "invalid command"},
      {L"\"\" \"%1\"", "invalid command"},
      {quoted_stand_in() + L" \xD800 \"%1\"",
       "The default web browser command contains invalid unicode characters"},
  };
  for (const auto& c : cases) {
    register_browser(c.command);
    const auto opened = open_in_default_browser("http://nas.local/");
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message, c.reason);
  }
  register_browser(quoted_stand_in() + L" \"%1\"");
  EXPECT_EQ(received_before_a_marker(), std::vector<Arguments>{});
}

TEST_F(Browser, MissingProgramGivesTheSystemMessage) {
  register_browser(L"\"C:\\no-such-folder\\browser.exe\" \"%1\"");
  const auto opened = open_in_default_browser("http://nas.local/");
  ASSERT_FALSE(opened.ok());
  // Windows reports a missing file as 2 and a missing folder as 3; either is accepted.
  EXPECT_THAT(opened.error().message, AnyOf(EndsWith(" (os error 2)"), EndsWith(" (os error 3)")));
  // The message must hold more than the suffix, that is, the system's own text before it.
  EXPECT_GT(opened.error().message.size(), std::string(" (os error 2)").size());
}

TEST_F(Browser, NothingRegistered) {
  // The association may sit under either root, so both are cleared, and a key that is absent from
  // one is no failure. The next SetUp registers the command again.
  for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    const LSTATUS deleted = ::RegDeleteTreeW(root, L"Software\\Classes\\http");
    ASSERT_TRUE(deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND) << deleted;
  }
  const auto opened = open_in_default_browser("http://nas.local/");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message, "failed to get default browser");
}

#else

TEST_F(Browser, XdgOpenIsFoundOnPathPastUnusableEntries) {
  // Before the stand-in: an empty and a relative entry (the working directory holds an xdg-open for
  // both, which would fail), a directory named xdg-open and a file that is not executable.
  const fs::path relative = directory_ / "relative";
  const fs::path as_directory = directory_ / "dir";
  const fs::path not_executable = directory_ / "plain";
  fs::create_directories(relative);
  // These two are executable, so only their place on PATH rules them out. If one were chosen, its
  // missing interpreter would make the launch fail.
  for (const auto& planted : {directory_ / "xdg-open", relative / "xdg-open"}) {
    std::ofstream(planted) << "#!/no-such-interpreter\n";
    fs::permissions(planted, fs::perms::owner_all);
  }
  fs::create_directories(as_directory / "xdg-open");
  fs::create_directories(not_executable);
  std::ofstream(not_executable / "xdg-open") << "#!/bin/sh\nexit 0\n";
  fs::permissions(not_executable / "xdg-open", fs::perms::owner_read | fs::perms::owner_write);
  const fs::path previous_directory = fs::current_path();
  // The empty and the relative entry resolve against the working directory, so it must be the one
  // that holds the planted files.
  fs::current_path(directory_);
  const std::string path = ":relative:" + as_directory.string() + ":" + not_executable.string() +
                           ":" + (directory_ / "bin").string();
  ::setenv("PATH", path.c_str(), 1);

  const auto opened = open_in_default_browser("http://nas.local/");
  // Restored before the assertion, which may leave the test early, and before TearDown deletes the
  // directory.
  fs::current_path(previous_directory);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(arguments_received(), Arguments{"http://nas.local/"});
}

TEST_F(Browser, NoXdgOpenOnPath) {
  fs::remove(directory_ / "bin" / "xdg-open");
  const auto opened = open_in_default_browser("http://nas.local/");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message, "failed to get default browser");
}

TEST_F(Browser, XdgOpenThatCannotBeExecutedGivesTheSystemMessage) {
  const fs::path script = directory_ / "bin" / "xdg-open";
  fs::remove(script);
  // The file exists and is executable, so the search accepts it. Executing it then fails with
  // error 2, because the interpreter is missing, and that error must reach the caller.
  std::ofstream(script) << "#!/no-such-interpreter\n";
  fs::permissions(script, fs::perms::owner_all);
  const auto opened = open_in_default_browser("http://nas.local/");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message, "No such file or directory (os error 2)");
}

// The call returns with no child of ours left, running or zombie: the middle child is reaped and
// the browser belongs to init; the stand-in still runs.
TEST_F(Browser, LeavesNoChildBehind) {
  const auto opened = open_in_default_browser("http://nas.local/");
  // No wait first: a child still running or not yet reaped shows at once.
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(arguments_received(), Arguments{"http://nas.local/"});
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "nor once the stand-in has run";
  EXPECT_EQ(errno, ECHILD);
}

#endif

}  // namespace
}  // namespace nl::browser
