// The system's text and errno number when a file cannot be written (Linux).
#include <unistd.h>

#include <gtest/gtest.h>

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

TEST(WriteErrorsLinux, OpenFailuresGiveStrerrorAndErrno) {
  const TempFolder folder("nl-image-errors");
  std::ofstream(folder.path() / "plain") << "a file, not a folder";
  std::filesystem::create_directory(folder.path() / "folder.png");
  struct Case {
    std::filesystem::path path;
    std::string error;
  };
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

TEST(WriteErrorsLinux, FolderWithoutWritePermission) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  const TempFolder folder("nl-image-read-only");
  const auto read_only = folder.path() / "read-only";
  std::filesystem::create_directory(read_only);
  std::filesystem::permissions(
      read_only, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);

  const auto written = write_image_file(read_only / "shot.bmp", testing::varied_picture(2, 2));

  std::filesystem::permissions(read_only, std::filesystem::perms::owner_all);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "Permission denied (os error 13)");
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
