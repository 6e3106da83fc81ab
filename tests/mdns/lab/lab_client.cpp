// The real mDNS client of either build (the Windows one under Wine) for lab runs: browses
// _http._tcp and _https._tcp and writes one line per event to the file given, flushed at once, so
// the driver (client_lab.py) can follow it. Ends after the seconds given or when the stop file
// appears, through shutdown(). Names, hosts and TXT bytes are written in hex, as they may hold
// anything; each line starts with the seconds since the start.
//   lab_client OUT-FILE SECONDS STOP-FILE
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <thread>

#include "../timed_stream.h"
#include "mdns/client.h"

namespace {

using namespace nl::mdns;
using test_support::timed;
using test_support::TimedStream;
using Clock = std::chrono::steady_clock;

class Log {
 public:
  explicit Log(const char* path) : file_(std::fopen(path, "ab")), start_(Clock::now()) {}
  ~Log() {
    if (file_ != nullptr) std::fclose(file_);
  }
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;
  explicit operator bool() const { return file_ != nullptr; }
  void line(const std::string& text) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
    std::fprintf(file_, "%lld.%03lld\t%s\n", static_cast<long long>(ms / 1000),
                 static_cast<long long>(ms % 1000), text.c_str());
    std::fflush(file_);
  }

 private:
  std::FILE* file_;
  Clock::time_point start_;
};

std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Tab-joined; built with += only, as g++ 12 -O3 warns falsely (-Wrestrict) on "text" + string.
std::string fields(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '\t';
    out += part;
  }
  return out;
}

std::string describe(const BrowseEvent& event) {
  switch (event.kind) {
    case BrowseEvent::Kind::search_started:
      return fields({"started", event.service_type});
    case BrowseEvent::Kind::search_stopped:
      return fields({"stopped", event.service_type});
    case BrowseEvent::Kind::service_found:
      return fields({"found", event.service_type, hex(event.full_name)});
    case BrowseEvent::Kind::service_removed:
      return fields({"removed", event.service_type, hex(event.full_name)});
    case BrowseEvent::Kind::service_resolved:
      break;
  }
  if (!event.resolved) return fields({"resolved-without-record", event.service_type});
  const ResolvedService& s = *event.resolved;
  std::string addresses;
  for (const auto& a : s.addresses) {
    if (!addresses.empty()) addresses += ',';
    addresses += a.to_string();
  }
  std::string txt;
  for (const auto& p : s.txt) {
    if (!txt.empty()) txt += ',';
    txt += hex(p.key);
    if (p.value) {
      txt += '=';
      txt += hex(*p.value);
    }
  }
  std::string path = "no-path";
  if (auto value = s.txt_value("path")) {
    path = "path=";
    path += hex(*value);
  }
  return fields({"resolved", s.service_type, hex(s.full_name), hex(s.host_name),
                 std::to_string(s.port), addresses.empty() ? "-" : addresses,
                 txt.empty() ? "-" : txt, path});
}

std::string describe(const ClientEvent& event) {
  if (event.kind == ClientEvent::Kind::interfaces_changed) {
    return fields({"monitor", "interfaces_changed"});
  }
  return fields({"monitor", "error", event.error ? event.error->text() : "?"});
}

bool exists(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

// Takes whatever the stream holds now; true while it has not ended.
template <typename T>
bool drain(TimedStream<T>& stream, Log& log, std::chrono::milliseconds wait) {
  while (auto event = stream.receive_for(wait)) {
    log.line(describe(*event));
    wait = std::chrono::milliseconds(0);
  }
  return !stream.ended();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: lab_client OUT-FILE SECONDS STOP-FILE\n");
    return 2;
  }
  Log log(argv[1]);
  if (!log) return 2;
  auto client = Client::create();
  if (!client) {
    log.line(fields({"error", "create", client.error().text()}));
    return 1;
  }
  auto monitor = timed((*client)->monitor());
  auto http = timed((*client)->browse("_http._tcp.local."));
  auto https = timed((*client)->browse("_https._tcp.local."));
  if (!monitor || !http || !https) {
    log.line("error\tbrowse or monitor failed");
    return 1;
  }
  log.line("ready");
  auto end = Clock::now() + std::chrono::seconds(std::atoi(argv[2]));
  while (Clock::now() < end && !exists(argv[3])) {
    drain(*http, log, std::chrono::milliseconds(50));
    drain(*https, log, std::chrono::milliseconds(0));
    drain(*monitor, log, std::chrono::milliseconds(0));
  }
  auto status = timed((*client)->shutdown());
  if (!status) {
    log.line(fields({"error", "shutdown", status.error().text()}));
    return 1;
  }
  auto stop_deadline = Clock::now() + std::chrono::seconds(5);
  bool open = true;
  while (open && Clock::now() < stop_deadline) {
    open = drain(*http, log, std::chrono::milliseconds(20));
    open = drain(*https, log, std::chrono::milliseconds(0)) || open;
    open = drain(*monitor, log, std::chrono::milliseconds(0)) || open;
    open = drain(*status, log, std::chrono::milliseconds(0)) || open;
  }
  log.line(open ? "error\tstreams did not end within 5 s of shutdown" : "done");
  return open ? 1 : 0;
}
