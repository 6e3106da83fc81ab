// A transport probe for lab runs of either build (the Windows one under Wine): lists the
// interfaces, joins the mDNS groups on each, says "hello" on each, answers "ping..." datagrams with
// "pong..." on the interface they came in on, re-joins when the interfaces change, and ends on
// "quit" or after the seconds given. Writes one line per event to the file given, flushed at once,
// so a script can follow it while it runs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/net.h"

namespace {

using namespace nl::net;

class Log {
 public:
  explicit Log(const char* path) : file_(std::fopen(path, "ab")) {}  // binary: "\n" alone
  ~Log() {
    if (file_ != nullptr) std::fclose(file_);
  }
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;
  explicit operator bool() const { return file_ != nullptr; }
  void line(const std::string& text) {
    std::fputs(text.c_str(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
  }

 private:
  std::FILE* file_;
};

std::vector<NetworkInterface> join_all(Transport& transport, Log& log) {
  auto interfaces = list_interfaces();
  if (!interfaces) {
    log.line("error " + interfaces.error().message);
    return {};
  }
  for (const auto& nic : *interfaces) {
    std::string text = "interface " + nic.name + " " + std::to_string(nic.index);
    for (const auto& a : nic.addresses) {
      text += ' ';  // not " " + ...: g++ 12 -O3 warns falsely (-Wrestrict) on that form
      text += a.address.to_string() + "/" + std::to_string(a.prefix_length);
    }
    log.line(text);
    auto joined = transport.join(nic);
    if (!joined) log.line("error " + joined.error().message);
  }
  return interfaces.value();
}

void send(Transport& transport, Log& log, const std::string& text, Family family,
          const NetworkInterface& nic) {
  std::vector<std::uint8_t> data(text.begin(), text.end());
  auto sent = transport.send(data, {mdns_group(family), kMdnsPort}, nic);
  log.line(std::string("sent ") + (family == Family::v4 ? "v4 " : "v6 ") + text + " " +
           (sent ? "ok" : sent.error().message));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: net_probe OUT-FILE SECONDS\n");
    return 2;
  }
  Log log(argv[1]);
  if (!log) return 2;
  auto transport = Transport::open(kMdnsPort);
  if (!transport) {
    log.line("error " + transport.error().message);
    return 1;
  }
  auto interfaces = join_all(**transport, log);
  log.line("ready");
  for (const auto& nic : interfaces) {
    for (Family family : {Family::v4, Family::v6}) send(**transport, log, "hello", family, nic);
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
  while (std::chrono::steady_clock::now() < end) {
    auto event = (*transport)->wait(std::chrono::milliseconds(200));
    if (std::holds_alternative<InterfacesChanged>(event)) {
      log.line("changed");
      interfaces = join_all(**transport, log);
      continue;
    }
    auto* datagram = std::get_if<Datagram>(&event);
    if (datagram == nullptr) continue;
    std::string text(datagram->data.begin(), datagram->data.end());
    Family family = datagram->source.address.family;
    log.line(std::string("datagram ") + (family == Family::v4 ? "v4 " : "v6 ") +
             datagram->source.address.to_string() + " " + std::to_string(datagram->source.port) +
             " if=" + std::to_string(datagram->interface_index) +
             " dst=" + datagram->destination.to_string() +
             " hop=" + std::to_string(datagram->hop_limit) + " " + text);
    if (text == "quit") break;
    if (text.rfind("ping", 0) != 0) continue;
    for (const auto& nic : interfaces) {
      if (nic.index == datagram->interface_index)
        send(**transport, log, "pong " + text, family, nic);
    }
  }
  log.line("done");
  return 0;
}
