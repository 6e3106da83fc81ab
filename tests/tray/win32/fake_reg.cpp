#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "../fake_reg.h"

int main(int argc, char** argv) {
  // Binary: the tests pass exact bytes, and text mode would add carriage returns.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  return run_fake_reg(argc, argv);
}
