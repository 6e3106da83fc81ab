// What only the Linux event loop has: descriptors watched beside the posted events.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "common/result.h"
#include "platform/event_loop.h"

namespace nl::platform {

namespace detail {
Result<std::uint64_t> watch_fd(NativeLoop& loop, int fd, short events,
                               std::function<void(short revents)> on_ready);
void unwatch_fd(NativeLoop& loop, std::uint64_t watch) noexcept;
}  // namespace detail

// Calls on_ready on the loop's thread with poll's revents whenever `fd` is ready for `events`
// (POLLIN, POLLOUT from <poll.h>; errors and hang-ups always count). The caller keeps the
// descriptor open until it unwatches it. Gives an id for unwatch_fd.
template <typename Event>
Result<std::uint64_t> watch_fd(EventLoop<Event>& loop, int fd, short events,
                               std::function<void(short revents)> on_ready) {
  return detail::watch_fd(loop.native(), fd, events, std::move(on_ready));
}

// Also from inside a callback; an unknown id is ignored.
template <typename Event>
void unwatch_fd(EventLoop<Event>& loop, std::uint64_t watch) noexcept {
  detail::unwatch_fd(loop.native(), watch);
}

}  // namespace nl::platform
