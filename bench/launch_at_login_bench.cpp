// Time of one launch-at-login query (reg.exe on Windows, a file check on Linux), the cost the menu
// preview pays on every paint: `launch_at_login_bench [calls]` prints the mean in milliseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tray/launch_at_login.h"

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 50;
  if (calls <= 0) return 2;
  int on = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) on += nl::tray::is_launch_at_login_enabled() ? 1 : 0;
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::printf("%d queries, %.2f ms each, on in %d\n", calls, took.count() / calls, on);
  return 0;
}
