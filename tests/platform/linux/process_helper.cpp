// Entry point of the process test helper on Linux.
#include "../process_helper.h"

int main(int argc, char** argv) {
  return run_helper({std::vector<std::string>(argv + 1, argv + argc)});
}
