/*
 * Passes the arguments on to run_fake_reg and exits with its result.
 */
#include "../fake_reg.h"

int main(int argc, char** argv) {
  return run_fake_reg(argc, argv);
}
