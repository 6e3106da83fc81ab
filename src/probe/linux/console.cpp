#include "probe/console.h"

namespace nl::probe {

// Linux hands over the arguments' bytes as they are; they are read as UTF-8.
std::vector<std::string> console_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void use_byte_exact_streams() {}

}  // namespace nl::probe
