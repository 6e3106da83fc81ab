/*
 * Checks the Windows side of starting a process: how arguments are quoted and joined into one
 * command line, what reaches process creation, and how system error text is tidied. Only the
 * creation test starts a child; its hook records the flags and application path, then passes the
 * call on.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/win32/process.h"

namespace nl::process::win32 {
namespace {

// Backslashes are doubled only in front of a quote. In a\\"b the two become four, and a fifth
// escapes the quote itself; a trailing one is doubled because the closing quote follows it.
TEST(ProcessWin32, QuotesOnlyWhatNeedsIt) {
  const struct {
    std::wstring argument;
    std::wstring quoted;
  } cases[] = {
      {L"query", L"query"},
      {L"HKCU\\Software\\Run", L"HKCU\\Software\\Run"},
      {L"", L"\"\""},
      {L"a b", L"\"a b\""},
      {L"\"C:\\Program Files\\x.exe\"", L"\"\\\"C:\\Program Files\\x.exe\\\"\""},
      {L"\"C:\\x.exe\"", L"\"\\\"C:\\x.exe\\\"\""},
      {L"dir with space\\", L"\"dir with space\\\\\""},
      {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
      {L"tab\t", L"\"tab\t\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_argument(c.argument), c.quoted);
}

// The program path is quoted although it holds no space, while "query" stays bare.
TEST(ProcessWin32, ProgramIsQuotedAsFirstArgument) {
  const std::wstring arguments[] = {L"query", L"a b"};
  EXPECT_EQ(build_command_line(L"C:\\windows\\system32\\reg.exe", arguments),
            L"\"C:\\windows\\system32\\reg.exe\" query \"a b\"");
}

// A GUI program's console child must not open a window.
TEST(ProcessWin32, ChildIsCreatedWithoutConsoleWindow) {
  DWORD seen_flags = 0;
  std::wstring seen_application;
  const CreateProcessFunction watch = [&](const wchar_t* application, wchar_t* line, DWORD flags,
                                          STARTUPINFOW* startup, PROCESS_INFORMATION* information) {
    seen_flags = flags;
    seen_application = application;
    // Forwarding to the real function lets the child run, so exit code 3 below shows that run()
    // went through this hook.
    return create_process(application, line, flags, startup, information);
  };
  auto self = executable_path();
  ASSERT_TRUE(self.ok());
  const Command command{
      self->parent_path() / NL_PROCESS_HELPER_NAME, {"exit", "3"}, std::chrono::seconds(30)};
  auto result = run(command, watch);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->exit_code, 3u);
  EXPECT_EQ(seen_flags & CREATE_NO_WINDOW, static_cast<DWORD>(CREATE_NO_WINDOW));
  EXPECT_EQ(seen_flags & CREATE_NO_WINDOW, 0x08000000u);
  EXPECT_EQ(seen_application, command.program.native());
}

TEST(ProcessWin32, SystemErrorTextIsOneLineWithoutFullStop) {
  // Windows message texts usually end in a full stop and a line break. The text must be non-empty
  // before back() may be called.
  const std::string text = describe_error(ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '.');
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace nl::process::win32
