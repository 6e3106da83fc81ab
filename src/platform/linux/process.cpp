// Child processes on Linux: posix_spawn with pipes for both output streams, read with poll.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/unique_fd.h"
#include "platform/process.h"
#include "platform/process_text.h"

extern char** environ;

namespace nl::process {
namespace {

using Clock = std::chrono::steady_clock;

// Takes the code as an argument because posix_spawn returns its error instead of setting errno.
std::string describe(int error) {
  return std::generic_category().message(error);
}

std::string program_text(const Command& command) {
  return command.program.string();
}

std::string timed_out_text(const Command& command) {
  return timeout_text(program_text(command), command.timeout);
}

using Fd = platform::UniqueFd;

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> make_pipe() {
  std::array<int, 2> fds{};
  // Close-on-exec, so children started by other threads meanwhile do not hold our ends open.
  if (::pipe2(fds.data(), O_CLOEXEC) != 0)
    return make_error("Could not create a pipe: " + describe(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Pairs init with destroy on every path out of run(). Copying is disabled because two owners would
// destroy the same actions twice.
class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

// The pid must not have been waited for yet, or the number could already belong to another
// process. SIGKILL cannot be caught, so the blocking wait is normally short, and it keeps the
// child from staying a zombie.
void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Waits for the child until the deadline (then ends it) and gives its wait status.
Result<int> wait_until(pid_t pid, Clock::time_point deadline, const Command& command) {
  // The pause doubles up to a cap: 1, 2, 4, 8, 16, then 20 ms. A quick exit is noticed soon, and a
  // slow one costs few wake-ups.
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    // Checked before the deadline, so a child that has already exited counts as finished even if
    // time is up.
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) {
      return make_error("Could not wait for " + program_text(command) + ": " + describe(errno));
    }
    if (Clock::now() >= deadline) {
      kill_and_reap(pid);
      return make_error(timed_out_text(command));
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

// Reads both streams to their end, or fails at the deadline or on a read error.
Result<Ok> drain(Fd& out, Fd& err, Completed& result, Clock::time_point deadline,
                 const Command& command) {
  std::array<pollfd, 2> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}};
  std::array<std::string*, 2> sinks{&result.output, &result.error_output};
  std::array<char, 65536> buffer{};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // Checked on every round, so a child that never stops writing still runs into the timeout.
    if (left.count() <= 0) return make_error(timed_out_text(command));
    const int wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX));
    const int ready = ::poll(fds.data(), fds.size(), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return make_error("Could not wait for the output of " + program_text(command) + ": " +
                        describe(errno));
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // One read per ready descriptor: the pipes are blocking, and a second read could hang past
      // the deadline. A hang-up without data also gets here, and read() then returns 0.
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0) {
        fds[i].fd = -1;  // end of file; poll ignores negative descriptors
      } else if (errno != EINTR && errno != EAGAIN) {
        return make_error("Could not read the output of " + program_text(command) + ": " +
                          describe(errno));
      }
    }
  }
  return Ok{};
}

}  // namespace

// Reads the output before waiting for the exit, because a child that fills a pipe nobody reads
// would block and never end. One deadline, taken before the spawn, covers both steps.
Result<Completed> run(const Command& command) {
  const auto deadline = Clock::now() + command.timeout;
  auto out = make_pipe();
  if (!out) return out.error();
  auto err = make_pipe();
  if (!err) return err.error();

  // The child gets /dev/null as its input, so it cannot consume ours. The copies made by dup2 lose
  // the close-on-exec flag and survive the exec, while the original pipe ends are closed by it.
  FileActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), out->write.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(actions.get(), err->write.get(), STDERR_FILENO);

  std::vector<char*> argv;
  std::string program = command.program.string();
  argv.push_back(program.data());
  // argv needs writable char pointers, hence the copies. They must stay alive and unchanged until
  // posix_spawn returns, because argv points into them.
  std::vector<std::string> arguments = command.arguments;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn, unlike posix_spawnp, does not search PATH: the program is taken as a path. The
  // child inherits our environment.
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (spawned != 0)
    return make_error("Could not start " + program_text(command) + ": " + describe(spawned));
  // While we hold a write end open, the pipe never reports end of file, and drain() would run
  // until the deadline.
  out->write.reset();
  err->write.reset();

  Completed result;
  auto drained = drain(out->read, err->read, result, deadline, command);
  if (!drained) {
    // drain() leaves the child running when it fails, whereas wait_until() ends it itself on a
    // timeout.
    kill_and_reap(pid);
    return drained.error();
  }
  const auto status = wait_until(pid, deadline, command);
  if (!status) return status.error();
  // A normal exit keeps its code; death by a signal becomes 128 plus its number, as shells do, so
  // SIGKILL (9) gives 137.
  if (WIFEXITED(*status)) {
    result.exit_code = static_cast<std::uint32_t>(WEXITSTATUS(*status));
  } else if (WIFSIGNALED(*status)) {
    result.exit_code = 128u + static_cast<std::uint32_t>(WTERMSIG(*status));
  }
  return result;
}

}  // namespace nl::process
