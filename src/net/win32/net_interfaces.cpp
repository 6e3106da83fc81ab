// Interface list from GetAdaptersAddresses: up, multicast-capable, non-loopback adapters.
// clang-format off
#include <winsock2.h>  // before iphlpapi.h, which needs the socket types
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <vector>

#include "net/net.h"
#include "net/net_common.h"
#include "net/socket_address.h"
#include "text/utf8.h"

namespace nl::net {
namespace {

std::string utf8(const wchar_t* text) {
  return text == nullptr ? std::string() : text::wide_to_utf8(text);
}

}  // namespace

Result<std::vector<NetworkInterface>> list_interfaces() {
  constexpr ULONG kFlags =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // The list can grow between the size query and the call: retry a few times.
  std::vector<std::uint8_t> buffer(16 * 1024);
  ULONG status = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
    ULONG size = static_cast<ULONG>(buffer.size());
    status = GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    if (status == ERROR_BUFFER_OVERFLOW) buffer.resize(size + 4096);
  }
  if (status == ERROR_NO_DATA) return std::vector<NetworkInterface>{};
  if (status != NO_ERROR) {
    return make_error("GetAdaptersAddresses failed with " + std::to_string(status));
  }

  std::vector<NetworkInterface> interfaces;
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    NetworkInterface nic;
    // IPv4 and IPv6 share one index since Vista; an IPv6-only adapter has only Ipv6IfIndex.
    nic.index = adapter->IfIndex != 0 ? adapter->IfIndex : adapter->Ipv6IfIndex;
    nic.name = utf8(adapter->FriendlyName);
    if (nic.name.empty()) nic.name = adapter->AdapterName;
    nic.up = adapter->OperStatus == IfOperStatusUp;
    nic.multicast = (adapter->Flags & IP_ADAPTER_NO_MULTICAST) == 0;
    nic.loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (address == nullptr) continue;
      if (address->sa_family != AF_INET && address->sa_family != AF_INET6) continue;
      InterfaceAddress entry{from_sockaddr(address).address, unicast->OnLinkPrefixLength};
      if (!entry.address.is_v4() && entry.address.is_link_local() && entry.address.scope_id == 0) {
        entry.address.scope_id = nic.index;
      }
      nic.addresses.push_back(entry);
    }
    interfaces.push_back(std::move(nic));
  }
  return usable_interfaces(std::move(interfaces));
}

}  // namespace nl::net
