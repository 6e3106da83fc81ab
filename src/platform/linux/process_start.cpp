// Starting a child without waiting for it on Linux: a double fork, so the child is never ours to
// reap, and an exec failure carried back through a pipe.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "platform/linux/unique_fd.h"
#include "platform/process.h"

extern char** environ;

namespace nl::process {
namespace {

using platform::UniqueFd;

Error os_error(int error) {
  return make_error(std::generic_category().message(error) + " (os error " + std::to_string(error) +
                    ")");
}

// Sends errno through the report pipe; nothing is left to do if that fails too.
void report(int fd, int error) {
  if (::write(fd, &error, sizeof error) < 0) {
  }
}

// The grandchild's side, between fork and exec: only async-signal-safe calls, because other threads
// of this process may hold locks at the moment of the fork. Its own session, no terminal input, and
// the default signal handling rather than whatever this program blocks or ignores (ignored signals
// survive exec).
[[noreturn]] void exec_child(char* const argv[], int null_input, int report_fd) {
  ::setsid();
  ::dup2(null_input, STDIN_FILENO);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number != SIGKILL && signal_number != SIGSTOP) {
      ::sigaction(signal_number, &default_action, nullptr);
    }
  }
  ::execve(argv[0], argv, environ);
  report(report_fd, errno);
  ::_exit(127);
}

}  // namespace

// A double fork rather than a waiter thread: the program may itself wait for hours (xdg-open for
// the browser), and a grandchild orphaned at once is reaped by init (or a subreaper), while the
// short-lived middle child is reaped here before returning. A close-on-exec pipe carries an exec
// failure back; end of file on it means the exec succeeded.
Result<Ok> start(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  UniqueFd null_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_input) return os_error(errno);
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return os_error(errno);
  UniqueFd report_read(fds[0]);
  UniqueFd report_write(fds[1]);
  std::string path = program.string();
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv{path.data()};
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const pid_t middle = ::fork();
  if (middle < 0) return os_error(errno);
  if (middle == 0) {
    const pid_t grandchild = ::fork();
    if (grandchild == 0) exec_child(argv.data(), null_input.get(), report_write.get());
    if (grandchild < 0) report(report_write.get(), errno);
    ::_exit(0);
  }

  report_write.reset();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int child_error = 0;
  ssize_t count = 0;
  while ((count = ::read(report_read.get(), &child_error, sizeof child_error)) < 0 &&
         errno == EINTR) {
  }
  if (count == static_cast<ssize_t>(sizeof child_error)) return os_error(child_error);
  return Ok{};
}

}  // namespace nl::process
