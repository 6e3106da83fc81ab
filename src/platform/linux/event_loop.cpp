// The Linux loop: poll over an eventfd that posts write to, plus descriptors the program watches.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/event_loop.h"
#include "platform/linux/unique_fd.h"

namespace nl::platform::detail {

namespace {

struct Watch {
  std::uint64_t id;
  int fd;
  short events;
  std::function<void(short)> on_ready;
};

Error os_error(const char* what, int error) {
  return make_error(std::string(what) + ": " + std::strerror(error));
}

}  // namespace

class PollLoop final : public NativeLoop {
 public:
  explicit PollLoop(UniqueFd wake_fd) : wake_fd_(std::move(wake_fd)) {}

  bool wake() noexcept override {
    const std::uint64_t one = 1;
    while (true) {
      if (::write(wake_fd_.get(), &one, sizeof one) == sizeof one) return true;
      // A full counter is already a pending wake-up.
      if (errno == EAGAIN) return true;
      if (errno != EINTR) return false;
    }
  }

  Result<Ok> run(const std::function<void()>& on_wake) override {
    std::vector<pollfd> descriptors;
    std::vector<std::uint64_t> ids;  // the watch behind each descriptor after the first
    while (!exit_requested_) {
      descriptors.assign(1, pollfd{wake_fd_.get(), POLLIN, 0});
      ids.clear();
      for (const Watch& watch : watches_) {
        descriptors.push_back(pollfd{watch.fd, watch.events, 0});
        ids.push_back(watch.id);
      }
      if (::poll(descriptors.data(), descriptors.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return os_error("poll failed", errno);
      }
      if (descriptors[0].revents != 0) {
        // Read before draining: a post that lands after the drain's last look must leave the
        // counter set, or its wake-up would be lost.
        std::uint64_t count = 0;
        if (::read(wake_fd_.get(), &count, sizeof count) < 0 && errno != EAGAIN && errno != EINTR) {
          return os_error("reading the wake-up eventfd failed", errno);
        }
        on_wake();
      }
      for (std::size_t i = 1; i < descriptors.size() && !exit_requested_; ++i) {
        if (descriptors[i].revents == 0) continue;
        // Looked up again: an earlier callback may have removed this watch.
        for (const Watch& watch : watches_) {
          if (watch.id != ids[i - 1]) continue;
          auto on_ready = watch.on_ready;  // the callback may unwatch itself
          on_ready(descriptors[i].revents);
          break;
        }
      }
    }
    return Ok{};
  }

  Result<std::uint64_t> watch(int fd, short events, std::function<void(short)> on_ready) {
    if (fd < 0) return make_error("cannot watch a negative file descriptor");
    if (!on_ready) return make_error("a watched file descriptor needs a callback");
    watches_.push_back(Watch{++last_watch_id_, fd, events, std::move(on_ready)});
    return last_watch_id_;
  }

  void unwatch(std::uint64_t id) noexcept {
    std::erase_if(watches_, [id](const Watch& watch) { return watch.id == id; });
  }

  void request_exit() noexcept override { exit_requested_ = true; }
  bool exit_requested() const noexcept override { return exit_requested_; }

 private:
  UniqueFd wake_fd_;
  std::vector<Watch> watches_;
  std::uint64_t last_watch_id_ = 0;
  bool exit_requested_ = false;  // the loop's thread only
};

Result<NativeLoopPtr> create_native_loop() {
  UniqueFd wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_fd) return os_error("eventfd failed", errno);
  return NativeLoopPtr(std::make_unique<PollLoop>(std::move(wake_fd)));
}

Result<std::uint64_t> watch_fd(NativeLoop& loop, int fd, short events,
                               std::function<void(short revents)> on_ready) {
  return static_cast<PollLoop&>(loop).watch(fd, events, std::move(on_ready));
}

void unwatch_fd(NativeLoop& loop, std::uint64_t watch) noexcept {
  static_cast<PollLoop&>(loop).unwatch(watch);
}

}  // namespace nl::platform::detail
