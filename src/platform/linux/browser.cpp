// Opening a web address on Linux: xdg-open, found on PATH here and executed directly, the address
// as its one argument.
#include "platform/browser.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "platform/linux/unique_fd.h"
#include "platform/linux/xdg_open.h"

extern char** environ;

namespace nl::browser {
namespace {

using platform::UniqueFd;

std::string describe(int error) {
  return std::generic_category().message(error) + " (os error " + std::to_string(error) + ")";
}

// Only absolute PATH entries count: an empty or relative one would run whatever the current
// directory holds.
std::optional<std::string> find_xdg_open() {
  const char* variable = std::getenv("PATH");
  const std::string_view path = variable != nullptr ? variable : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view directory = path.substr(start, end - start);
    start = end + 1;
    if (directory.empty() || directory.front() != '/') continue;
    std::string candidate(directory);
    if (candidate.back() != '/') candidate.push_back('/');
    candidate += "xdg-open";
    struct stat status {};
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

// Sends errno through the report pipe; nothing is left to do if that fails too.
void report(int fd, int error) {
  if (::write(fd, &error, sizeof error) < 0) {
  }
}

// A double fork rather than a waiter thread: xdg-open may itself wait for the browser for hours,
// and a grandchild orphaned at once is reaped by init (or a subreaper), while the short-lived
// middle child is reaped here before returning. The child side uses only async-signal-safe calls
// because other threads of this process may hold locks at the moment of the fork. A close-on-exec
// pipe carries an exec failure back; end of file on it means the exec succeeded.
Result<Ok> launch(std::string program, std::string address) {
  UniqueFd null_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_input) return make_error(describe(errno));
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return make_error(describe(errno));
  UniqueFd report_read(fds[0]);
  UniqueFd report_write(fds[1]);
  std::array<char*, 3> argv{program.data(), address.data(), nullptr};

  const pid_t middle = ::fork();
  if (middle < 0) return make_error(describe(errno));
  if (middle == 0) {
    const pid_t grandchild = ::fork();
    if (grandchild != 0) {
      if (grandchild < 0) report(report_write.get(), errno);
      ::_exit(0);
    }
    // The browser gets its own session, no terminal input, and the default signal handling rather
    // than whatever this program blocks or ignores (ignored signals survive exec).
    ::setsid();
    ::dup2(null_input.get(), STDIN_FILENO);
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
    ::execve(argv[0], argv.data(), environ);
    report(report_write.get(), errno);
    ::_exit(127);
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
  if (count == static_cast<ssize_t>(sizeof child_error)) return make_error(describe(child_error));
  return Ok{};
}

}  // namespace

Result<Ok> open_with_xdg_open(std::string program, std::string_view url) {
  auto address = web_address(url);
  if (!address) return address.error();
  return launch(std::move(program), std::move(*address));
}

Result<Ok> open_in_default_browser(std::string_view url) {
  auto address = web_address(url);
  if (!address) return address.error();
  auto program = find_xdg_open();
  if (!program) return make_error("failed to get default browser");
  return launch(std::move(*program), std::move(*address));
}

}  // namespace nl::browser
