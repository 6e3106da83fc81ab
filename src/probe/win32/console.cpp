#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>  // needs windows.h first

#include <cstdio>
#include <memory>

#include "probe/console.h"
#include "text/utf8.h"

namespace nl::probe {

// argv is in the ANSI code page, which loses characters; the UTF-16 command line does not.
// Unpaired surrogates become U+FFFD.
std::vector<std::string> console_arguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  std::unique_ptr<LPWSTR, decltype(&LocalFree)> wide(CommandLineToArgvW(GetCommandLineW(), &count),
                                                     &LocalFree);
  if (!wide) return arguments;
  LPWSTR* args = wide.get();
  for (int i = 1; i < count; ++i) {
    const std::wstring_view arg(args[i]);
    arguments.push_back(text::utf16_to_utf8(std::u16string(arg.begin(), arg.end())));
  }
  return arguments;
}

// Text mode would turn each LF into CR LF; binary mode keeps the output byte-identical to Linux.
// The console itself is told the bytes are UTF-8.
void use_byte_exact_streams() {
  std::fflush(stdout);
  std::fflush(stderr);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
}

}  // namespace nl::probe
