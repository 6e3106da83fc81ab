// Writes one line to each standard stream and ends with status 3. Binary mode, as in our programs:
// their lines end in a single line feed on both targets.
#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#else
int main() {
#endif
  std::fputs("to stdout\n", stdout);
  std::fputs("to stderr\n", stderr);
  std::fflush(nullptr);
  return 3;
}
