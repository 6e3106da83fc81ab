// Runs a check in a fresh network namespace of its own (Linux, root): a forked child unshares,
// sets the namespace up with ip(8) and reports a text back through a pipe.
#pragma once

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace nl::net::testing {

inline bool can_make_netns() {
  return geteuid() == 0;
}

// None when the child could not make the namespace or run `setup`.
inline std::optional<std::string> in_private_netns(const std::string& setup,
                                                   const std::function<std::string()>& check) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return std::nullopt;
  pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    if (unshare(CLONE_NEWNET) != 0) _exit(2);
    if (!setup.empty() && std::system(setup.c_str()) != 0) _exit(3);
    std::string out = check();
    if (write(pipe_fds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(4);
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return out;
}

}  // namespace nl::net::testing
