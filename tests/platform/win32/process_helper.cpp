// Entry point of the process test helper on Windows: a wide entry so the C runtime's own parse
// arrives unmangled, checked against CommandLineToArgvW's.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "../process_helper.h"
#include "text/utf8.h"

int wmain(int argc, wchar_t** argv) {
  // Binary streams: the tests compare bytes, and text mode would add carriage returns.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> runtime;
  for (int i = 1; i < argc; ++i) runtime.push_back(nl::text::wide_to_utf8(argv[i]));
  std::vector<std::string> shell;
  int count = 0;
  if (wchar_t** parsed = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) shell.push_back(nl::text::wide_to_utf8(parsed[i]));
    ::LocalFree(parsed);
  }
  return run_helper({runtime, shell});
}
