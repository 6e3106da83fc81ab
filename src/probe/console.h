// The console program's view of its process: arguments as UTF-8, streams that write bytes as given.
#pragma once

#include <string>
#include <vector>

namespace nl::probe {

// The arguments after the program's name, as UTF-8 text.
std::vector<std::string> console_arguments(int argc, char** argv);

// Makes standard output and error write every byte unchanged (a line ends in one LF everywhere).
void use_byte_exact_streams();

}  // namespace nl::probe
