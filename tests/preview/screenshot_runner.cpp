// Runs the screenshot mode as the program's entry point will: `screenshot_runner [--no-capture]
// <file>`.
// --no-capture runs it on a toolkit that never answers the screenshot command.
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "gui/window.h"
#include "preview/screenshot_mode.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
// Lines end in a single line feed on both targets, as in our programs.
static void use_binary_streams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}
#else
static void use_binary_streams() {}
#endif

int main(int argc, char** argv) {
  use_binary_streams();
  bool capture = true;
  int path_index = 1;
  if (argc == 3 && std::string_view(argv[1]) == "--no-capture") {
    capture = false;
    path_index = 2;
  } else if (argc != 2) {
    std::fputs("usage: screenshot_runner [--no-capture] <file>\n", stderr);
    return 2;
  }
  auto run_window = [capture](const nl::gui::WindowOptions& options,
                              const nl::gui::AppFactory& make_app) {
    nl::gui::WindowOptions changed = options;
    changed.capture_supported = capture;
    return nl::gui::run_window(changed, make_app);
  };
  const std::filesystem::path path = std::filesystem::path(argv[path_index]);
  if (auto result = nl::preview::run_screenshot_mode(path, run_window); !result) {
    std::fprintf(stderr, "Error: %s\n", result.error().message.c_str());
    return 1;
  }
  return 0;
}
