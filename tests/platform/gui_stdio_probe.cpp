// Writes one line to each standard stream and ends with status 3. Its streams are made byte-exact
// by the console facility, as in our programs: lines end in a single line feed on both targets.
#include <cstdio>

#include "platform/console.h"

#ifdef _WIN32
#include <windows.h>
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
#else
int main() {
#endif
  nl::console::use_byte_exact_streams();
  std::fputs("to stdout\n", stdout);
  std::fputs("to stderr\n", stderr);
  std::fflush(nullptr);
  return 3;
}
