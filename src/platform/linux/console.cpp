// Linux hands over the arguments' bytes as they are, and its streams never change bytes.
#include "platform/console.h"

namespace nl::console {

std::vector<OsString> os_arguments(int argc, char** argv) {
  return std::vector<OsString>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

// The bytes are read as UTF-8 where they are used; invalid sequences stay as they came.
std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return os_arguments(argc, argv);
}

void use_byte_exact_streams() {}

void use_utf8_console_output() {}

}  // namespace nl::console
