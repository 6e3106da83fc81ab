// Winsock transport: two UDP sockets (IPv4, IPv6) on the mDNS port and two on an ephemeral port for
// one-shot queries, read with WSARecvMsg for the arrival interface, one event per socket plus a
// wake event, waited on with WSAWaitForMultipleEvents. Interface changes come from the IP Helper
// notifications and, because Wine accepts those registrations but never calls back, from re-listing
// the interfaces every kInterfaceRelistInterval.
// clang-format off
#include <winsock2.h>  // before the others, which need its types
#include <ws2tcpip.h>
#include <mswsock.h>
#include <iphlpapi.h>
// clang-format on

#include <algorithm>
#include <cstring>

#include "net/net.h"
#include "net/net_common.h"
#include "net/socket_address.h"

namespace nl::net {
namespace {

using Clock = std::chrono::steady_clock;

std::string wsa_text(const std::string& what) {
  return what + " failed with " + std::to_string(WSAGetLastError());
}

// Winsock is usable only between WSAStartup and WSACleanup; the transport owns one such session.
class WinsockSession {
 public:
  WinsockSession() {
    WSADATA data{};
    ok_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockSession() {
    if (ok_) WSACleanup();
  }
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

class Socket {
 public:
  Socket() = default;
  explicit Socket(SOCKET s) : s_(s) {}
  Socket(Socket&& other) noexcept : s_(std::exchange(other.s_, INVALID_SOCKET)) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      reset();
      s_ = std::exchange(other.s_, INVALID_SOCKET);
    }
    return *this;
  }
  ~Socket() { reset(); }
  SOCKET get() const { return s_; }
  explicit operator bool() const { return s_ != INVALID_SOCKET; }

 private:
  void reset() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
    s_ = INVALID_SOCKET;
  }
  SOCKET s_ = INVALID_SOCKET;
};

class Event {
 public:
  Event() : e_(WSACreateEvent()) {}
  ~Event() {
    if (e_ != WSA_INVALID_EVENT) WSACloseEvent(e_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  WSAEVENT get() const { return e_; }
  explicit operator bool() const { return e_ != WSA_INVALID_EVENT; }

 private:
  WSAEVENT e_;
};

bool set_dword(SOCKET s, int level, int option, DWORD value) {
  return setsockopt(s, level, option, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

// A socket on `port`, shared with other stacks; port 0 gives a one-shot socket of our own, whose
// unicast replies the firewall lets in for a while after each query sent from it.
Result<Socket> open_socket(Family family, std::uint16_t port) {
  int domain = family == Family::v4 ? AF_INET : AF_INET6;
  Socket socket_(
      WSASocketW(domain, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (!socket_) return make_error(wsa_text("socket"));
  SOCKET s = socket_.get();
  // The DNS Client service and browsers often hold 5353: share it. Windows has no SO_REUSEPORT,
  // and SO_EXCLUSIVEADDRUSE would lock the others out.
  if (port != 0 && !set_dword(s, SOL_SOCKET, SO_REUSEADDR, 1)) {
    return make_error(wsa_text("SO_REUSEADDR"));
  }
  set_dword(s, SOL_SOCKET, SO_RCVBUF, 512 * 1024);
  bool ok = true;
  if (family == Family::v4) {
    ok = set_dword(s, IPPROTO_IP, IP_MULTICAST_LOOP, 1) &&
         set_dword(s, IPPROTO_IP, IP_MULTICAST_TTL, 255) && set_dword(s, IPPROTO_IP, IP_TTL, 255) &&
         set_dword(s, IPPROTO_IP, IP_PKTINFO, 1);
    set_dword(s, IPPROTO_IP, IP_RECVTTL, 1);  // Windows 10 1703 and later; hop limit -1 without
  } else {
    ok = set_dword(s, IPPROTO_IPV6, IPV6_V6ONLY, 1) &&
         set_dword(s, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, 1) &&
         set_dword(s, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 255) &&
         set_dword(s, IPPROTO_IPV6, IPV6_UNICAST_HOPS, 255) &&
         set_dword(s, IPPROTO_IPV6, IPV6_PKTINFO, 1);
    set_dword(s, IPPROTO_IPV6, IPV6_HOPLIMIT, 1);
  }
  if (!ok) return make_error(wsa_text("setsockopt"));
  // An ICMP port unreachable would otherwise fail the next receive with WSAECONNRESET.
  BOOL report = FALSE;
  DWORD returned = 0;
  WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
  Endpoint any{family == Family::v4 ? IpAddress::v4({0, 0, 0, 0}) : IpAddress::v6({}), port};
  sockaddr_storage address{};
  auto length = static_cast<int>(to_sockaddr(any, 0, address));
  if (bind(s, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    return make_error(wsa_text("bind port " + std::to_string(port)));
  }
  return socket_;
}

const IpAddress* first_v4(const NetworkInterface& nic) {
  for (const auto& a : nic.addresses) {
    if (a.address.is_v4()) return &a.address;
  }
  return nullptr;
}

// Windows takes an IPv4 interface as its address or as 0.0.0.<index>; Wine knows only the address.
IN_ADDR index_form(std::uint32_t index) {
  IN_ADDR address{};
  address.s_addr = htonl(index);
  return address;
}

IN_ADDR address_form(const IpAddress& address) {
  IN_ADDR out{};
  std::memcpy(&out, address.bytes.data(), 4);
  return out;
}

void CALLBACK on_interface_change(PVOID event, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) {
  WSASetEvent(static_cast<WSAEVENT>(event));
}

void CALLBACK on_address_change(PVOID event, PMIB_UNICASTIPADDRESS_ROW, MIB_NOTIFICATION_TYPE) {
  WSASetEvent(static_cast<WSAEVENT>(event));
}

class WinsockTransport final : public Transport {
 public:
  ~WinsockTransport() override {
    // Cancelling waits for callbacks in flight, so none touches the event after this.
    if (interface_notice_ != nullptr) CancelMibChangeNotify2(interface_notice_);
    if (address_notice_ != nullptr) CancelMibChangeNotify2(address_notice_);
  }

  Result<Ok> start(std::uint16_t port) {
    if (!session_.ok()) return make_error("WSAStartup failed");
    if (!wake_ || !changed_ ||
        std::any_of(std::begin(readable_), std::end(readable_),
                    [](const Event& e) { return !e; })) {
      return make_error(wsa_text("WSACreateEvent"));
    }
    auto v4 = open_socket(Family::v4, port);
    auto v6 = open_socket(Family::v6, port);
    if (!v4 && !v6) return open_error(port, v4.error(), v6.error());
    if (v4) sockets_[0] = std::move(v4.value());
    if (v6) sockets_[1] = std::move(v6.value());
    // One-shot sockets only beside a family's shared socket, whose interfaces they send on.
    for (int i = 2; i < SocketTurns::kSockets; ++i) {
      if (!sockets_[i - 2]) continue;
      if (auto one_shot = open_socket(socket_family(i), 0))
        sockets_[i] = std::move(one_shot.value());
    }
    for (int i = 0; i < SocketTurns::kSockets; ++i) {
      if (!sockets_[i]) continue;
      // Also makes the socket non-blocking.
      if (WSAEventSelect(sockets_[i].get(), readable_[i].get(), FD_READ) != 0) {
        return make_error(wsa_text("WSAEventSelect"));
      }
      GUID id = WSAID_WSARECVMSG;
      DWORD returned = 0;
      if (!recvmsg_ &&
          WSAIoctl(sockets_[i].get(), SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &recvmsg_,
                   sizeof recvmsg_, &returned, nullptr, nullptr) != 0) {
        return make_error(wsa_text("WSARecvMsg lookup"));
      }
    }
    NotifyIpInterfaceChange(AF_UNSPEC, on_interface_change, changed_.get(), FALSE,
                            &interface_notice_);
    NotifyUnicastIpAddressChange(AF_UNSPEC, on_address_change, changed_.get(), FALSE,
                                 &address_notice_);
    if (auto list = list_interfaces()) known_ = std::move(list.value());
    next_relist_ = Clock::now() + kInterfaceRelistInterval;
    return Ok{};
  }

  bool has_family(Family family) const override {
    return static_cast<bool>(socket_of(family, false));
  }
  bool has_one_shot(Family family) const override {
    return static_cast<bool>(socket_of(family, true));
  }

  Result<Ok> join(const NetworkInterface& nic) override {
    std::string failures;
    bool joined = false;
    const IpAddress* v4 = first_v4(nic);
    if (sockets_[0] && v4 != nullptr) {
      if (v4_membership(IP_ADD_MEMBERSHIP, nic.index, *v4)) {
        joined = true;
      } else {
        failures += wsa_text(" IPv4");
      }
    }
    if (sockets_[1] && has_address_of(nic, Family::v6)) {
      if (v6_membership(IPV6_ADD_MEMBERSHIP, nic.index)) {
        joined = true;
      } else {
        failures += wsa_text(" IPv6");
      }
    }
    if (joined) return Ok{};
    return join_error(nic, std::move(failures));
  }

  void leave(const NetworkInterface& nic) override {
    // Failures are expected: the interface may be gone, and with it the membership.
    if (const IpAddress* v4 = first_v4(nic); sockets_[0] && v4 != nullptr) {
      v4_membership(IP_DROP_MEMBERSHIP, nic.index, *v4);
    }
    if (sockets_[1]) v6_membership(IPV6_DROP_MEMBERSHIP, nic.index);
  }

  Result<Ok> send(std::span<const std::uint8_t> data, const Endpoint& destination,
                  const NetworkInterface& nic) override {
    return send_from(socket_of(destination.address.family, false), data, destination, nic);
  }

  Result<Ok> send_one_shot(std::span<const std::uint8_t> data, const Endpoint& destination,
                           const NetworkInterface& nic) override {
    return send_from(socket_of(destination.address.family, true), data, destination, nic);
  }

  TransportEvent wait(std::chrono::milliseconds timeout) override {
    auto deadline = Clock::now() + timeout;
    constexpr DWORD kEvents = 2 + SocketTurns::kSockets;
    WSAEVENT events[kEvents] = {wake_.get(), changed_.get()};
    for (int i = 0; i < SocketTurns::kSockets; ++i) events[2 + i] = readable_[i].get();
    while (true) {
      if (WSAWaitForMultipleEvents(1, events, FALSE, 0, FALSE) == WSA_WAIT_EVENT_0) {
        WSAResetEvent(wake_.get());
        return Woken{};
      }
      auto now = Clock::now();
      if (now >= next_relist_) {
        next_relist_ = now + kInterfaceRelistInterval;
        if (interfaces_changed()) return InterfacesChanged{};
      }
      // Reset before reading: a datagram arriving after the read sets the event again.
      for (auto& readable : readable_) WSAResetEvent(readable.get());
      for (const int index : turns_.next()) {
        if (!sockets_[index]) continue;
        if (auto datagram = receive(sockets_[index].get())) {
          datagram->one_shot = is_one_shot_socket(index);
          return std::move(*datagram);
        }
      }
      now = Clock::now();
      if (now >= deadline) return TimedOut{};
      auto until = std::min(deadline, next_relist_);
      auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      DWORD result =
          WSAWaitForMultipleEvents(kEvents, events, FALSE, static_cast<DWORD>(wait_ms), FALSE);
      if (result == WSA_WAIT_EVENT_0 + 1) {
        WSAResetEvent(changed_.get());
        next_relist_ = Clock::now() + kInterfaceRelistInterval;
        if (interfaces_changed()) return InterfacesChanged{};
      }
    }
  }

  void wake() override { WSASetEvent(wake_.get()); }

 private:
  const Socket& socket_of(Family family, bool one_shot) const {
    return sockets_[(one_shot ? 2 : 0) + (family == Family::v4 ? 0 : 1)];
  }

  Result<Ok> send_from(const Socket& socket_, std::span<const std::uint8_t> data,
                       const Endpoint& destination, const NetworkInterface& nic) {
    bool v4 = destination.address.is_v4();
    if (!socket_) return no_socket_error(destination.address.family);
    if (destination.address.is_multicast() && !set_multicast_interface(socket_.get(), v4, nic)) {
      return make_error(wsa_text("multicast nic " + nic.name));
    }
    sockaddr_storage address{};
    auto length = static_cast<int>(to_sockaddr(destination, nic.index, address));
    if (sendto(socket_.get(), reinterpret_cast<const char*>(data.data()),
               static_cast<int>(data.size()), 0, reinterpret_cast<const sockaddr*>(&address),
               length) == SOCKET_ERROR) {
      return make_error(wsa_text(send_description(destination, nic)));
    }
    return Ok{};
  }

  bool v4_membership(int option, std::uint32_t index, const IpAddress& address) {
    ip_mreq request{};
    std::memcpy(&request.imr_multiaddr, mdns_group(Family::v4).bytes.data(), 4);
    for (IN_ADDR local : {index_form(index), address_form(address)}) {
      request.imr_interface = local;
      if (setsockopt(sockets_[0].get(), IPPROTO_IP, option, reinterpret_cast<const char*>(&request),
                     sizeof request) == 0) {
        return true;
      }
      // Already a member (joined before by the other form or an earlier call) counts as joined.
      if (option == IP_ADD_MEMBERSHIP && WSAGetLastError() == WSAEADDRINUSE) return true;
    }
    return false;
  }

  bool v6_membership(int option, std::uint32_t index) {
    ipv6_mreq request{};
    std::memcpy(&request.ipv6mr_multiaddr, mdns_group(Family::v6).bytes.data(), 16);
    request.ipv6mr_interface = index;
    return setsockopt(sockets_[1].get(), IPPROTO_IPV6, option,
                      reinterpret_cast<const char*>(&request), sizeof request) == 0 ||
           (option == IPV6_ADD_MEMBERSHIP && WSAGetLastError() == WSAEADDRINUSE);
  }

  bool set_multicast_interface(SOCKET s, bool v4, const NetworkInterface& nic) {
    if (!v4) return set_dword(s, IPPROTO_IPV6, IPV6_MULTICAST_IF, nic.index);
    if (index_form_works_) {
      IN_ADDR local = index_form(nic.index);
      if (setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&local),
                     sizeof local) == 0) {
        return true;
      }
    }
    const IpAddress* address = first_v4(nic);
    if (address == nullptr) return false;
    IN_ADDR local = address_form(*address);
    if (setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&local),
                   sizeof local) != 0) {
      return false;
    }
    index_form_works_ = false;  // only the address form works here: stop trying the other
    return true;
  }

  bool interfaces_changed() {
    auto list = list_interfaces();
    if (!list || list.value() == known_) return false;
    known_ = std::move(list.value());
    return true;
  }

  // The next datagram of this socket; drops those that did not fit or failed, none when empty.
  std::optional<Datagram> receive(SOCKET s) {
    for (int attempt = 0; attempt < 64; ++attempt) {
      sockaddr_storage source{};
      alignas(WSACMSGHDR) char control[256];
      WSABUF data{static_cast<ULONG>(buffer_.size()), reinterpret_cast<char*>(buffer_.data())};
      WSAMSG message{};
      message.name = reinterpret_cast<sockaddr*>(&source);
      message.namelen = sizeof source;
      message.lpBuffers = &data;
      message.dwBufferCount = 1;
      message.Control = WSABUF{sizeof control, control};
      DWORD size = 0;
      if (recvmsg_(s, &message, &size, nullptr, nullptr) == SOCKET_ERROR) {
        if (WSAGetLastError() == WSAEWOULDBLOCK) return std::nullopt;
        continue;  // WSAEMSGSIZE (too big: dropped), a stale WSAECONNRESET, ...
      }
      if ((message.dwFlags & MSG_TRUNC) != 0) continue;
      Datagram datagram =
          received_datagram(std::span(buffer_.data(), size), from_sockaddr(message.name));
      for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&message); c != nullptr;
           c = WSA_CMSG_NXTHDR(&message, c)) {
        read_control_message(datagram, c->cmsg_level, c->cmsg_type, WSA_CMSG_DATA(c));
      }
      return datagram;
    }
    return std::nullopt;
  }

  WinsockSession session_;                 // first member: outlives every socket
  Socket sockets_[SocketTurns::kSockets];  // indexed as SocketTurns reads them; empty if not open
  Event readable_[SocketTurns::kSockets];
  Event wake_;
  Event changed_;
  HANDLE interface_notice_ = nullptr;
  HANDLE address_notice_ = nullptr;
  LPFN_WSARECVMSG recvmsg_ = nullptr;
  std::vector<NetworkInterface> known_;
  Clock::time_point next_relist_{};
  SocketTurns turns_;
  bool index_form_works_ = true;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(65536);
};

}  // namespace

Result<std::unique_ptr<Transport>> Transport::open(std::uint16_t port) {
  auto transport = std::make_unique<WinsockTransport>();
  if (auto started = transport->start(port); !started) return started.error();
  return std::unique_ptr<Transport>(std::move(transport));
}

}  // namespace nl::net
