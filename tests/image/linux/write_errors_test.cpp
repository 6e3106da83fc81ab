// The system's text and errno number when a file cannot be written (Linux).
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "../sample_pictures.h"
#include "image/image_file.h"
#include "platform/file.h"
#include "support/temp_folder.h"

namespace nl::image {
namespace {

using nl::testing::TempFolder;

// Provokes real file system failures and compares the whole message, the system's text plus the
// errno number. Two tests go through write_image_file with paths that cannot be opened for
// writing; the last calls file::write_file on a device that opens but takes no data. The tests
// share no state, and those that need files make them in a temporary folder of their own.
TEST(WriteErrorsLinux, OpenFailuresGiveStrerrorAndErrno) {
  const TempFolder folder("nl-image-errors");
  std::ofstream(folder.path() / "plain") << "a file, not a folder";
  std::filesystem::create_directory(folder.path() / "folder.png");
  struct Case {
    std::filesystem::path path;
    std::string error;
  };
  // The set-up decides each errno: a parent that does not exist gives 2, a regular file used as a
  // parent gives 20, and a target that is itself a folder gives 21.
  const Case cases[] = {
      {folder.path() / "missing" / "shot.png", "No such file or directory (os error 2)"},
      {folder.path() / "plain" / "shot.png", "Not a directory (os error 20)"},
      {folder.path() / "folder.png", "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto written = write_image_file(c.path, testing::varied_picture(2, 2));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, c.error);
  }
}

// Writes a small picture at `path` in a child process that holds no privilege over files it does
// not own, so that root is refused like anyone else: as root the child becomes user 65534 or, where
// it may not, enters a user namespace of its own, where root's capabilities do not reach this
// namespace's files. "ok", the error's text, or "skip: <why>" when neither way is open.
std::string write_without_privilege(const std::filesystem::path& path) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "skip: no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "skip: no child process";
  if (child == 0) {
    ::close(fds[0]);
    std::string answer;
    if (::geteuid() == 0) {
      constexpr uid_t kNobody = 65534;
      const bool dropped = ::setgroups(0, nullptr) == 0 &&
                           ::setresgid(kNobody, kNobody, kNobody) == 0 &&
                           ::setresuid(kNobody, kNobody, kNobody) == 0;
      const int drop_error = errno;
      if (!dropped && ::unshare(CLONE_NEWUSER) != 0) {
        answer = std::string("skip: root can neither become user 65534 (") +
                 std::strerror(drop_error) + ") nor enter a user namespace (" +
                 std::strerror(errno) + ")";
      }
    }
    if (answer.empty()) {
      const auto written = write_image_file(path, testing::varied_picture(2, 2));
      answer = written ? "ok" : written.error().message;
    }
    const bool sent =
        ::write(fds[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  std::string answer;
  char buffer[512];
  ssize_t count = 0;
  while ((count = ::read(fds[0], buffer, sizeof buffer)) > 0) {
    answer.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed: " + answer;
  return answer;
}

TEST(WriteErrorsLinux, FolderWithoutWritePermission) {
  namespace fs = std::filesystem;
  const TempFolder folder("nl-image-read-only");
  // Any user reaches both folders; only the missing write permission tells them apart.
  fs::permissions(folder.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const auto writable = folder.path() / "writable";
  const auto read_only = folder.path() / "read-only";
  fs::create_directory(writable);
  fs::create_directory(read_only);
  fs::permissions(writable, fs::perms::all);
  fs::permissions(read_only, fs::perms::all & ~(fs::perms::owner_write | fs::perms::group_write |
                                                fs::perms::others_write));

  const std::string control = write_without_privilege(writable / "shot.bmp");
  if (control.starts_with("skip: ")) GTEST_SKIP() << control.substr(6);
  ASSERT_EQ(control, "ok") << "the child writes where it may";
  EXPECT_EQ(write_without_privilege(read_only / "shot.bmp"), "Permission denied (os error 13)");
  EXPECT_FALSE(fs::exists(read_only / "shot.bmp"));
}

// Opening succeeds and every write fails: the write's error is reported, not lost.
TEST(WriteErrorsLinux, WriteFailureAfterOpening) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::uint8_t bytes[] = {1, 2, 3};
  const auto written = file::write_file("/dev/full", bytes);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "No space left on device (os error 28)");
}

}  // namespace
}  // namespace nl::image
