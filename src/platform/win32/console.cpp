// Windows: arguments from the UTF-16 command line, binary standard streams, a UTF-8 console.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>  // needs windows.h first

#include <cstdio>
#include <memory>

#include "platform/console.h"
#include "text/utf8.h"

namespace nl::console {
namespace {

// _setmode on a stream without a descriptor would reach the invalid-parameter handler.
void set_binary(std::FILE* stream) {
  std::fflush(stream);
  if (const int descriptor = _fileno(stream); descriptor >= 0) _setmode(descriptor, _O_BINARY);
}

}  // namespace

std::vector<OsString> os_arguments(int, char**) {
  std::vector<OsString> arguments;
  int count = 0;
  const std::unique_ptr<LPWSTR, decltype(&LocalFree)> wide(
      CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
  if (!wide) return arguments;
  for (int i = 1; i < count; ++i) arguments.emplace_back(wide.get()[i]);
  return arguments;
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (const OsString& argument : os_arguments(argc, argv)) {
    arguments.push_back(text::wide_to_utf8(argument));
  }
  return arguments;
}

// Text mode would turn each LF into CR LF; binary mode keeps the output byte-identical to Linux.
void use_byte_exact_streams() {
  set_binary(stdout);
  set_binary(stderr);
}

void use_utf8_console_output() {
  SetConsoleOutputCP(CP_UTF8);
}

}  // namespace nl::console
