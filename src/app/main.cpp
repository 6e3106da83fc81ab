// netlantern: the tray program that finds websites on the local network, or with --screenshot a
// picture of its menu. The parts meet here: the command line, the screenshot mode and tray mode.
#include <cstdio>
#include <string_view>

#include "app/command_line.h"
#include "app/tray_mode.h"
#include "platform/console.h"
#include "preview/screenshot_mode.h"
#include "tray/tray_app.h"

int main(int argc, char** argv) {
  nl::console::use_byte_exact_streams();
  const auto arguments = nl::console::os_arguments(argc, argv);
  return nl::app::run_entry(arguments, nl::app::EntryServices{
                                           .run_screenshot_mode =
                                               [](const std::filesystem::path& path) {
                                                 return nl::preview::run_screenshot_mode(path);
                                               },
                                           .run_tray_mode = nl::app::run_tray_mode,
                                           .write_output =
                                               [](std::string_view bytes) {
                                                 // Without a standard output (a windowed start)
                                                 // the write fails, which is fine.
                                                 std::fwrite(bytes.data(), 1, bytes.size(), stdout);
                                                 std::fflush(stdout);
                                               },
                                           .write_error = nl::tray::write_to_standard_error,
                                       });
}
