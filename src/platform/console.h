// The program's own process: the arguments it was started with, and standard streams that write
// bytes as given. The console program and the windowed one both start through it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace nl::console {

// A string as the OS holds it: bytes on Linux, UTF-16 on Windows.
using OsString = std::filesystem::path::string_type;

// The arguments after the program's name, exactly as the OS holds them (paths reach the file
// system unchanged). On Windows they come from the UTF-16 command line: argv is in the ANSI code
// page, which loses characters.
std::vector<OsString> os_arguments(int argc, char** argv);

// The same arguments as UTF-8 text: Linux bytes as they are, Windows unpaired surrogates as U+FFFD.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Makes standard output and error write every byte unchanged, so a line ends in one LF everywhere.
// A stream the process does not have (a windowed start) is left alone.
void use_byte_exact_streams();

// Tells the console, where there is one, that the bytes written to it are UTF-8.
void use_utf8_console_output();

}  // namespace nl::console
