// lanprobe: checks that websites advertised over multicast DNS can be seen from this computer.
#include <iostream>

#include "probe/console.h"
#include "probe/probe.h"

int main(int argc, char** argv) {
  nl::probe::use_byte_exact_streams();
  const auto arguments = nl::probe::console_arguments(argc, argv);
  return nl::probe::run_lanprobe(arguments, nl::probe::system_environment(std::cout, std::cerr));
}
