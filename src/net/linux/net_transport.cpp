// POSIX transport: two UDP sockets (IPv4, IPv6) on the mDNS port, two on an ephemeral port for
// one-shot queries, a netlink socket for interface changes and an eventfd for wake(), all waited
// on with poll(2).
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "net/net.h"
#include "net/net_common.h"
#include "net/socket_address.h"
#include "platform/linux/unique_fd.h"

namespace nl::net {
namespace {

using Fd = platform::UniqueFd;

// Reads errno at the time of the call, so it must come straight after the failed system call,
// before another one can overwrite it.
std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

bool set_int(int fd, int level, int option, int value) {
  return setsockopt(fd, level, option, &value, sizeof value) == 0;
}

// A socket on `port`, shared with other stacks; port 0 gives a one-shot socket of our own.
Result<Fd> open_socket(Family family, std::uint16_t port) {
  int domain = family == Family::v4 ? AF_INET : AF_INET6;
  // Non-blocking, so a socket that poll reported as ready but that has nothing to read cannot
  // stall the caller. An early return closes it through Fd.
  Fd fd(socket(domain, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!fd) return make_error(errno_text("socket"));
  int s = fd.get();
  if (port != 0) {
    // Other mDNS stacks hold the port too: share it, never take it exclusively (RFC 6762 §15.1).
    if (!set_int(s, SOL_SOCKET, SO_REUSEADDR, 1)) return make_error(errno_text("SO_REUSEADDR"));
    set_int(s, SOL_SOCKET, SO_REUSEPORT, 1);  // absent on old kernels; SO_REUSEADDR does for UDP
  }
  set_int(s, SOL_SOCKET, SO_RCVBUF, 512 * 1024);  // answer bursts from many devices at once
  bool ok = true;
  if (family == Family::v4) {
    // The chain stops at the first option that fails. IP_PKTINFO and IP_RECVTTL make the kernel
    // attach the arrival interface and the TTL to each datagram as control messages, which
    // receive() passes on. The loop option lets other mDNS programs on this host hear what is sent
    // here.
    ok = set_int(s, IPPROTO_IP, IP_MULTICAST_LOOP, 1) &&
         set_int(s, IPPROTO_IP, IP_MULTICAST_TTL, 255) && set_int(s, IPPROTO_IP, IP_TTL, 255) &&
         set_int(s, IPPROTO_IP, IP_PKTINFO, 1) && set_int(s, IPPROTO_IP, IP_RECVTTL, 1);
    // Only groups this socket joined, not every group any socket of the host joined.
    set_int(s, IPPROTO_IP, IP_MULTICAST_ALL, 0);
  } else {
    // IPV6_V6ONLY keeps this socket off IPv4 traffic; otherwise it would clash with the IPv4
    // socket bound to the same port. The last two options are the IPv6 counterparts of IP_PKTINFO
    // and IP_RECVTTL.
    ok = set_int(s, IPPROTO_IPV6, IPV6_V6ONLY, 1) &&
         set_int(s, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, 1) &&
         set_int(s, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 255) &&
         set_int(s, IPPROTO_IPV6, IPV6_UNICAST_HOPS, 255) &&
         set_int(s, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1) &&
         set_int(s, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, 1);
#ifdef IPV6_MULTICAST_ALL
    set_int(s, IPPROTO_IPV6, IPV6_MULTICAST_ALL, 0);
#endif
  }
  if (!ok) return make_error(errno_text("setsockopt"));
  // The wildcard address, since one socket per family serves all interfaces; join() picks the
  // interfaces. With port 0 the kernel chooses a free port at bind.
  Endpoint any{family == Family::v4 ? IpAddress::v4({0, 0, 0, 0}) : IpAddress::v6({}), port};
  sockaddr_storage address{};
  auto length = static_cast<socklen_t>(to_sockaddr(any, 0, address));
  if (bind(s, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    return make_error(errno_text("bind port " + std::to_string(port)));
  }
  return fd;
}

// Subscribes to link changes and to IPv4 and IPv6 address changes. The kernel then sends notices
// by itself, without requests, and drain_netlink() reads them.
Result<Fd> open_netlink() {
  Fd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd) return make_error(errno_text("netlink socket"));
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return make_error(errno_text("netlink bind"));
  }
  return fd;
}

// The data sockets, indexed as SocketTurns reads them.
using DataSockets = std::array<Fd, SocketTurns::kSockets>;

// Owns all descriptors and waits on them in one place. A family whose socket could not be opened
// has an empty slot, and the methods test for that before they use it.
class PosixTransport final : public Transport {
 public:
  PosixTransport(DataSockets sockets, Fd netlink, Fd wake)
      : sockets_(std::move(sockets)), netlink_(std::move(netlink)), wake_(std::move(wake)) {}

  bool has_family(Family family) const override {
    return static_cast<bool>(socket_of(family, false));
  }
  bool has_one_shot(Family family) const override {
    return static_cast<bool>(socket_of(family, true));
  }

  // Tries both families and succeeds if at least one membership is in place; failures only reach
  // the caller when neither worked. A family without a socket, or without an address on the
  // interface, is passed over and adds no text.
  Result<Ok> join(const NetworkInterface& nic) override {
    std::string failures;
    bool joined = false;
    const Fd& v4 = socket_of(Family::v4, false);
    const Fd& v6 = socket_of(Family::v6, false);
    if (v4 && has_address_of(nic, Family::v4)) {
      // By index, never INADDR_ANY: that joins on whichever interface the routing table picks.
      ip_mreqn request{};
      std::memcpy(&request.imr_multiaddr, mdns_group(Family::v4).bytes.data(), 4);
      request.imr_ifindex = static_cast<int>(nic.index);
      if (setsockopt(v4.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0 ||
          errno == EADDRINUSE) {
        joined = true;
      } else {
        failures += errno_text(" IPv4");
      }
    }
    if (v6 && has_address_of(nic, Family::v6)) {
      ipv6_mreq request{};
      std::memcpy(&request.ipv6mr_multiaddr, mdns_group(Family::v6).bytes.data(), 16);
      request.ipv6mr_interface = nic.index;
      if (setsockopt(v6.get(), IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof request) == 0 ||
          errno == EADDRINUSE) {
        joined = true;
      } else {
        failures += errno_text(" IPv6");
      }
    }
    if (joined) return Ok{};
    return join_error(nic, std::move(failures));
  }

  // Drops both families without looking at the interface's addresses, which may have changed since
  // join().
  void leave(const NetworkInterface& nic) override {
    // Errors are expected: the interface may be gone, and with it the membership.
    if (const Fd& v4 = socket_of(Family::v4, false)) {
      ip_mreqn request{};
      std::memcpy(&request.imr_multiaddr, mdns_group(Family::v4).bytes.data(), 4);
      request.imr_ifindex = static_cast<int>(nic.index);
      setsockopt(v4.get(), IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof request);
    }
    if (const Fd& v6 = socket_of(Family::v6, false)) {
      ipv6_mreq request{};
      std::memcpy(&request.ipv6mr_multiaddr, mdns_group(Family::v6).bytes.data(), 16);
      request.ipv6mr_interface = nic.index;
      setsockopt(v6.get(), IPPROTO_IPV6, IPV6_LEAVE_GROUP, &request, sizeof request);
    }
  }

  Result<Ok> send(std::span<const std::uint8_t> data, const Endpoint& destination,
                  const NetworkInterface& nic) override {
    return send_from(socket_of(destination.address.family, false), data, destination, nic);
  }

  Result<Ok> send_one_shot(std::span<const std::uint8_t> data, const Endpoint& destination,
                           const NetworkInterface& nic) override {
    return send_from(socket_of(destination.address.family, true), data, destination, nic);
  }

  // Returns one event per call. A wake-up goes first, then interface changes, then datagrams, so
  // steady traffic cannot hold back the first two. When nothing useful came out of a round, it
  // polls again for the time that is left.
  TransportEvent wait(std::chrono::milliseconds timeout) override {
    using Clock = std::chrono::steady_clock;
    // Fixed once, so interrupted or fruitless rounds do not lengthen the total wait.
    auto deadline = Clock::now() + timeout;
    while (true) {
      std::array<pollfd, 2 + SocketTurns::kSockets> fds{};
      fds[0] = {wake_.get(), POLLIN, 0};
      fds[1] = {netlink_.get(), POLLIN, 0};
      // Empty slots keep their place, so socket i is always at 2 + i, the position the loop over
      // turns_ below relies on.
      for (std::size_t i = 0; i < sockets_.size(); ++i) fds[2 + i] = {sockets_[i].get(), POLLIN, 0};
      // Rounded up: with 0.4 ms left, rounding down would give poll a zero timeout and end the
      // wait before the deadline.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      int n = poll(fds.data(), fds.size(),
                   static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return TimedOut{};
      if (fds[0].revents != 0) {
        std::uint64_t count = 0;
        // The read sets the eventfd's counter back to zero; without it the next poll would report
        // it again at once. Several wake() calls before this read merge into one Woken.
        while (read(wake_.get(), &count, sizeof count) < 0 && errno == EINTR) {
        }
        return Woken{};
      }
      // Notices of other kinds are read and dropped, and the round goes on to the sockets.
      if (fds[1].revents != 0 && drain_netlink()) return InterfacesChanged{};
      // Only one datagram is taken per call. The others stay queued in the kernel, and poll
      // reports their sockets again next time. turns_ decides which socket is looked at first.
      for (const int index : turns_.next()) {
        const auto& slot = fds[2 + static_cast<std::size_t>(index)];
        if (slot.revents == 0) continue;
        // Nothing usable from this socket: go on to the next one instead of ending the wait.
        if (auto datagram = receive(slot.fd)) {
          datagram->one_shot = is_one_shot_socket(index);
          return std::move(*datagram);
        }
      }
    }
  }

  void wake() override {
    std::uint64_t one = 1;
    // The counter stays above zero until wait() reads it, so a wake() that comes before wait() is
    // not lost.
    while (write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

 private:
  const Fd& socket_of(Family family, bool one_shot) const {
    // Slot order: 0 is shared IPv4, 1 shared IPv6, 2 one-shot IPv4, 3 one-shot IPv6. open() fills
    // the array in the same order.
    return sockets_[(one_shot ? 2 : 0) + (family == Family::v4 ? 0 : 1)];
  }

  Result<Ok> send_from(const Fd& fd, std::span<const std::uint8_t> data,
                       const Endpoint& destination, const NetworkInterface& nic) {
    bool v4 = destination.address.is_v4();
    if (!fd) return no_socket_error(destination.address.family);
    // One socket serves several interfaces, so the outgoing one is set before each multicast send;
    // the routing table would choose it otherwise. The setting stays on the socket until the next
    // change, so two sends on one socket must not overlap.
    if (destination.address.is_multicast()) {
      bool ok = false;
      if (v4) {
        ip_mreqn request{};
        request.imr_ifindex = static_cast<int>(nic.index);
        ok = setsockopt(fd.get(), IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request) == 0;
      } else {
        ok = set_int(fd.get(), IPPROTO_IPV6, IPV6_MULTICAST_IF, static_cast<int>(nic.index));
      }
      if (!ok) return make_error(errno_text("multicast interface " + nic.name));
    }
    sockaddr_storage address{};
    auto length = static_cast<socklen_t>(to_sockaddr(destination, nic.index, address));
    // Only an interrupted call is repeated. As the socket does not block, a full send buffer comes
    // back as an error instead of a wait.
    while (sendto(fd.get(), data.data(), data.size(), 0,
                  reinterpret_cast<const sockaddr*>(&address), length) < 0) {
      if (errno != EINTR) {
        return make_error(errno_text(send_description(destination, nic)));
      }
    }
    return Ok{};
  }

  // One datagram, or none when there was nothing, an error, or it did not fit (dropped whole).
  std::optional<Datagram> receive(int fd) {
    sockaddr_storage source{};
    iovec io{buffer_.data(), buffer_.size()};
    // Aligned for cmsghdr, because the CMSG macros read such headers directly from this memory.
    alignas(cmsghdr) std::uint8_t control[256];
    msghdr message{};
    message.msg_name = &source;
    message.msg_namelen = sizeof source;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t size = 0;
    do {
      size = recvmsg(fd, &message, MSG_DONTWAIT);
    } while (size < 0 && errno == EINTR);
    // A size of 0 is not a failure: UDP allows empty datagrams.
    if (size < 0 || (message.msg_flags & MSG_TRUNC) != 0) return std::nullopt;

    Datagram datagram =
        received_datagram(std::span(buffer_.data(), static_cast<std::size_t>(size)),
                          from_sockaddr(reinterpret_cast<const sockaddr*>(&source)));
    // Each control message carries one fact about the datagram, and read_control_message adds it
    // to the result. recvmsg has set msg_controllen to what was really filled, which bounds this
    // walk.
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      read_control_message(datagram, c->cmsg_level, c->cmsg_type, CMSG_DATA(c));
    }
    return datagram;
  }

  // True when a link or address changed (or the kernel dropped notices, so something may have).
  bool drain_netlink() {
    bool changed = false;
    alignas(nlmsghdr) std::uint8_t buffer[8192];
    while (true) {
      ssize_t size = recv(netlink_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (size < 0) {
        if (errno == EINTR) continue;
        // The kernel's queue overflowed and notices were lost. Reporting a change makes up for
        // that, and reading goes on with what is still queued.
        if (errno == ENOBUFS) {
          changed = true;
          continue;
        }
        return changed;
      }
      // Walked by hand: the NLMSG_OK/NLMSG_NEXT macros trip clang's -Wsign-compare and
      // -Wcast-align.
      const auto length = static_cast<std::size_t>(size);
      for (std::size_t offset = 0; offset + sizeof(nlmsghdr) <= length;) {
        nlmsghdr header;
        // Copied out, so the header is read without casting a pointer into the byte buffer.
        std::memcpy(&header, buffer + offset, sizeof header);
        // A length below the header's size could leave the offset standing still, and one past the
        // received octets would lead outside them. The rest of this read is skipped in both cases.
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > length - offset) break;
        // Messages start at multiples of 4, while nlmsg_len leaves out the padding: a length of 30
        // moves the offset by 32. This may pass `length` after the last message, which the loop
        // condition handles.
        offset += NLMSG_ALIGN(header.nlmsg_len);
        switch (header.nlmsg_type) {
          case RTM_NEWLINK:
          case RTM_DELLINK:
          case RTM_NEWADDR:
          case RTM_DELADDR:
            changed = true;
            break;
          default:
            break;
        }
      }
    }
  }

  DataSockets sockets_;  // none where a socket could not be opened
  Fd netlink_;
  Fd wake_;
  SocketTurns turns_;
  // Larger than any UDP payload, so nothing arrives cut short; jumbograms are dropped whole.
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(65536);
};

}  // namespace

// One address family is enough, so that hosts with only IPv4 or only IPv6 work. The netlink socket
// and the eventfd are required, because wait() and wake() cannot do their work without them.
Result<std::unique_ptr<Transport>> Transport::open(std::uint16_t port) {
  auto v4 = open_socket(Family::v4, port);
  auto v6 = open_socket(Family::v6, port);
  if (!v4 && !v6) return open_error(port, v4.error(), v6.error());
  auto netlink = open_netlink();
  if (!netlink) return netlink.error();
  Fd wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake) return make_error(errno_text("eventfd"));
  DataSockets sockets;
  if (v4) sockets[0] = std::move(v4.value());
  if (v6) sockets[1] = std::move(v6.value());
  // One-shot sockets only beside a family's shared socket, whose interfaces they send on.
  for (std::size_t i = 2; i < sockets.size(); ++i) {
    const Family family = socket_family(static_cast<int>(i));
    // Slot i - 2 is the shared socket of the same family: 2 goes with 0 (IPv4), 3 with 1 (IPv6).
    if (!sockets[i - 2]) continue;
    // A failure here is not an error for open(): the slot stays empty and has_one_shot() returns
    // false for that family.
    if (auto one_shot = open_socket(family, 0)) sockets[i] = std::move(one_shot.value());
  }
  std::unique_ptr<Transport> transport = std::make_unique<PosixTransport>(
      std::move(sockets), std::move(netlink.value()), std::move(wake));
  return transport;
}

}  // namespace nl::net
