// Our side of the discovery benchmarks (bench/lanbench.py): one discovery session, polled every
// few milliseconds, and one JSON line on standard output per change of its site list:
//   {"t":12.41,"add":"<full name>"}   {"t":80.02,"del":"<full name>"}   {"t":12.41,"complete":50}
//   {"end":60000.3,"sites":50,"snapshot_cpu_ms":1.9,"hwm_kb":3500}
// t is milliseconds since just before the session started (its client and sockets included).
// Ends when --expect sites are listed, or at --hold seconds after the start when given (then it
// keeps browsing after completion), or at --timeout. Exit: 0 complete, 1 incomplete, 3 failure.
// A line "reconfirm" on standard input does what a tray menu's opening does: the session is asked
// about every site listed, and {"t":..,"reconfirm":<sites>} is written.
//   discovery_bench [--expect N] [--hold S] [--timeout S] [--poll-ms M]
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_output.h"
#include "discovery/session.h"

namespace {

using nl::bench::json_text;
using nl::bench::peak_rss_kb;

using Clock = std::chrono::steady_clock;

struct Options {
  std::size_t expect = 0;
  double hold_s = 0;
  double timeout_s = 30;
  int poll_ms = 2;
};

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--expect") {
      options.expect = std::strtoul(value, nullptr, 10);
    } else if (key == "--hold") {
      options.hold_s = std::strtod(value, nullptr);
    } else if (key == "--timeout") {
      options.timeout_s = std::strtod(value, nullptr);
    } else if (key == "--poll-ms") {
      options.poll_ms = std::atoi(value);
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && options.poll_ms > 0;
}

// Lines of standard input, taken without waiting; none after its end.
class CommandInput {
 public:
  std::optional<std::string> next() {
    for (;;) {
      if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      pollfd ready{STDIN_FILENO, POLLIN, 0};
      if (ended_ || ::poll(&ready, 1, 0) <= 0) return std::nullopt;
      char chunk[256];
      const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (got <= 0) {
        ended_ = true;
        return std::nullopt;
      }
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

 private:
  std::string buffer_;
  bool ended_ = false;
};

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fputs("usage: discovery_bench [--expect N] [--hold S] [--timeout S] [--poll-ms M]\n",
               stderr);
    return 2;
  }
  const auto start = Clock::now();
  auto ms_since_start = [&] {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  auto session = nl::discovery::SiteDiscovery::start();

  const double end_ms = 1e3 * (options.hold_s > 0 ? options.hold_s : options.timeout_s);
  std::set<std::string> listed;
  double snapshot_cpu_ms = 0;
  bool complete = false;
  CommandInput input;
  while (ms_since_start() < end_ms) {
    while (auto command = input.next()) {
      if (*command != "reconfirm") continue;
      session.reconfirm(std::vector<std::string>(listed.begin(), listed.end()));
      std::printf("{\"t\":%.2f,\"reconfirm\":%zu}\n", ms_since_start(), listed.size());
      std::fflush(stdout);
    }
    if (session.poll()) {
      if (auto error = session.take_error()) {
        std::printf("{\"t\":%.2f,\"error\":%s}\n", ms_since_start(), json_text(*error).c_str());
      }
      const double cpu_before = thread_cpu_ms();
      std::set<std::string> now;
      for (auto& site : session.snapshot()) now.insert(std::move(site.full_name));
      snapshot_cpu_ms += thread_cpu_ms() - cpu_before;
      const double t = ms_since_start();
      for (const auto& name : now) {
        if (!listed.count(name))
          std::printf("{\"t\":%.2f,\"add\":%s}\n", t, json_text(name).c_str());
      }
      for (const auto& name : listed) {
        if (!now.count(name)) std::printf("{\"t\":%.2f,\"del\":%s}\n", t, json_text(name).c_str());
      }
      listed = std::move(now);
      if (!complete && options.expect > 0 && listed.size() >= options.expect) {
        complete = true;
        std::printf("{\"t\":%.2f,\"complete\":%zu}\n", t, listed.size());
        if (options.hold_s <= 0) break;
      }
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(options.poll_ms));
  }
  std::printf("{\"end\":%.2f,\"sites\":%zu,\"snapshot_cpu_ms\":%.2f,\"hwm_kb\":%ld}\n",
              ms_since_start(), listed.size(), snapshot_cpu_ms, peak_rss_kb());
  std::fflush(stdout);
  return complete || options.expect == 0 ? 0 : 1;
}
