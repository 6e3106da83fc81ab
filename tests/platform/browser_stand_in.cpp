// Stands in for a web browser in the browser tests: writes its arguments (UTF-8, each followed by a
// NUL byte) to the file named by NL_BROWSER_STAND_IN_OUTPUT. It writes a neighbour file and renames
// it, so a test that sees the file sees all of it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "text/utf8.h"
#endif

namespace {

int write_arguments(const std::filesystem::path& output,
                    const std::vector<std::string>& arguments) {
  std::filesystem::path partial = output;
  partial += ".partial";
  {
    std::ofstream file(partial, std::ios::binary);
    for (const auto& argument : arguments) file << argument << '\0';
    if (!file) return 2;
  }
  std::error_code error;
  std::filesystem::rename(partial, output, error);
  return error ? 3 : 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<wchar_t> output(32768);
  const DWORD length = ::GetEnvironmentVariableW(L"NL_BROWSER_STAND_IN_OUTPUT", output.data(),
                                                 static_cast<DWORD>(output.size()));
  if (length == 0 || length >= output.size()) return 1;
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(nl::text::wide_to_utf8(argv[i]));
  }
  return write_arguments(std::filesystem::path(std::wstring(output.data(), length)), arguments);
}
#else
int main(int argc, char** argv) {
  const char* output = std::getenv("NL_BROWSER_STAND_IN_OUTPUT");
  if (output == nullptr) return 1;
  return write_arguments(output, std::vector<std::string>(argv + 1, argv + argc));
}
#endif
