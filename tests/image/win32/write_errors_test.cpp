// The system's text and error code when a file cannot be written (Windows).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../sample_pictures.h"
#include "image/image_file.h"
#include "support/temp_folder.h"

namespace nl::image {
namespace {

using nl::testing::TempFolder;

TEST(WriteErrorsWin32, OpenFailuresGiveSystemTextAndCode) {
  const TempFolder folder("nl-image-errors");
  std::ofstream(folder.path() / "plain") << "a file, not a folder";
  std::filesystem::create_directory(folder.path() / "folder.png");
  struct Case {
    std::filesystem::path path;
    std::string code;  // the text before it is the system's, in the system's language
  };
  const Case cases[] = {
      {folder.path() / "missing" / "shot.png", " (os error 3)"},  // ERROR_PATH_NOT_FOUND
      {folder.path() / "folder.png", " (os error 5)"},            // ERROR_ACCESS_DENIED
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto written = write_image_file(c.path, testing::varied_picture(2, 2));
    ASSERT_FALSE(written);
    const std::string& message = written.error().message;
    ASSERT_GT(message.size(), c.code.size());
    EXPECT_EQ(message.substr(message.size() - c.code.size()), c.code) << message;
    const char last_of_text = message[message.size() - c.code.size() - 1];
    EXPECT_FALSE(last_of_text == ' ' || last_of_text == '\r' || last_of_text == '\n') << message;
  }
}

}  // namespace
}  // namespace nl::image
