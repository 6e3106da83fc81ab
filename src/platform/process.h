// Child processes: run a program by its path with an empty standard input, capture both output
// streams, and wait for it within a time limit; or start one and leave it running. Also the path
// of the running executable.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace nl::process {

struct Command {
  std::filesystem::path program;       // started by this path; no program search
  std::vector<std::string> arguments;  // UTF-8, without the program name; each arrives exactly
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};  // then the child is ended
};

struct Completed {
  std::uint32_t exit_code = 0;  // Linux: a child killed by signal N gives 128 + N
  std::string output;           // all of standard output
  std::string error_output;     // all of standard error
};

// Runs the command to its end on the calling thread. On Windows the child gets no console window
// (CREATE_NO_WINDOW). A child that cannot be started, whose output cannot be read, or that is still
// running when the timeout passes (it is then ended) gives an error text.
Result<Completed> run(const Command& command);

// Starts `program` with `arguments` (UTF-8, each arriving exactly) and returns without waiting:
// for a program that may run for hours, such as a web browser. Nothing is left to reap. Linux: the
// child has its own session, /dev/null as standard input and the default signal handling; it is
// run by this path. Windows: no console window (CREATE_NO_WINDOW) and no inherited handles; a
// program named without a folder is searched for as CreateProcessW searches. A program that cannot
// be started gives the system's message with " (os error N)".
Result<Ok> start(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// The full path of the running program.
Result<std::filesystem::path> executable_path();

}  // namespace nl::process
