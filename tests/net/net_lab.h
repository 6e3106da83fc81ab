// A lab of the project's test LAN (tests/lan/netlab) for transport tests, and a scope that moves
// this thread into one of its nodes' network namespaces. Sockets stay in the namespace they were
// made in, so one single-threaded test can hold transports in several nodes at once.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace nl::net::testing {

class Lab {
 public:
  // None (with the reason) when this machine cannot run a lab: not root, or tools missing.
  static std::optional<Lab> up(std::string& why) {
    if (geteuid() != 0) {
      why = "needs root for the test LAN";
      return std::nullopt;
    }
    std::string command = std::string(NL_NETLAB) + " up --owner " + std::to_string(getpid());
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      why = "cannot run netlab";
      return std::nullopt;
    }
    char buffer[128] = {};
    std::string name = std::fgets(buffer, sizeof buffer, pipe) ? buffer : "";
    int status = pclose(pipe);
    while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
    if (status != 0 || name.empty()) {
      why = "netlab up failed (exit " + std::to_string(WEXITSTATUS(status)) + ")";
      return std::nullopt;
    }
    return Lab(name);
  }
  Lab(Lab&& other) noexcept : name_(std::move(other.name_)) { other.name_.clear(); }
  Lab& operator=(Lab&& other) noexcept {
    std::swap(name_, other.name_);
    return *this;
  }
  ~Lab() {
    if (!name_.empty()) run("down " + name_);
  }

  const std::string& name() const { return name_; }
  std::string netns_path(const std::string& node) const {
    return "/run/netns/nlab-" + name_ + "-" + node;
  }
  // Runs `netlab <arguments>`; the exit status.
  int run(const std::string& arguments) const {
    std::string command = std::string(NL_NETLAB) + " " + arguments + " >/dev/null";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  explicit Lab(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

// This thread is in the namespace at `path` while the scope lives.
class InNetns {
 public:
  explicit InNetns(const std::string& path)
      : home_(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    int target = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    entered_ = home_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) close(target);
  }
  ~InNetns() {
    if (entered_ && setns(home_, CLONE_NEWNET) != 0) std::abort();  // never test on in a lab
    if (home_ >= 0) close(home_);
  }
  InNetns(const InNetns&) = delete;
  InNetns& operator=(const InNetns&) = delete;
  bool entered() const { return entered_; }

 private:
  int home_;
  bool entered_ = false;
};

}  // namespace nl::net::testing
