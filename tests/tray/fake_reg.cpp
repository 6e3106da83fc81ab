/*
 * Replays a scripted outcome from files next to the running executable, chosen by the first
 * argument, with 99 for a missing verb or an unknown own path.
 */
#include "fake_reg.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "platform/process.h"
#include "support/temp_folder.h"

int run_fake_reg(int argc, char** argv) {
  std::fputs("stand-in standard output\n", stdout);
  std::fflush(stdout);
  const auto self = nl::process::executable_path();
  if (!self || argc < 2) return 99;
  const auto folder = self->parent_path();
  const std::string verb = argv[1];
  if (std::filesystem::exists(folder / (verb + ".hang"))) {
    std::this_thread::sleep_for(std::chrono::minutes(1));
  }
  const std::string error_output = nl::testing::read_file(folder / (verb + ".stderr"));
  std::fwrite(error_output.data(), 1, error_output.size(), stderr);
  std::fflush(stderr);
  // Without an exit file the stream never opens, the read stores nothing and this 0 is returned.
  int code = 0;
  std::ifstream exit_file(folder / (verb + ".exit"));
  exit_file >> code;
  return code;
}
