// lanprobe: checks that websites advertised over multicast DNS can be seen from this computer.
#include <iostream>

#include "platform/console.h"
#include "probe/probe.h"

int main(int argc, char** argv) {
  nl::console::use_byte_exact_streams();
  nl::console::use_utf8_console_output();
  const auto arguments = nl::console::utf8_arguments(argc, argv);
  return nl::probe::run_lanprobe(arguments, nl::probe::system_environment(std::cout, std::cerr));
}
