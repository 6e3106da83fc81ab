// The tray program's speed and memory (bench/lab/tray_bench.py, table T1): the real controller on
// the real Linux event loop, with the real discovery session and refresh ticker, put together as
// the Windows entry point does it, but with an in-memory tray facility, a browser that opens
// nothing and a launch-at-login setting that is always off and never touches the machine.
// One JSON line at the start, one per menu rebuild and one at the end, times on the steady clock
// (CLOCK_MONOTONIC, the same in every network namespace):
//   {"start_ns":N}                                   just before the discovery session starts
//   {"t_ns":N,"rebuild":K,"sites":["label",...]}     after the update cycle that rebuilt the menu
//   {"end_ns":N,"rebuilds":K,"hwm_kb":H}
// Ends after --seconds S (default 60) or on SIGTERM/SIGINT. Exit: 0, 2 usage, 3 failure.
//   tray_bench [--seconds S]
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "bench_output.h"
#include "discovery/session.h"
#include "fake_tray_facility.h"
#include "platform/linux/event_loop.h"
#include "platform/linux/unique_fd.h"
#include "tray/tray_app.h"

namespace {

using nl::bench::json_text;
using nl::bench::peak_rss_kb;

using nl::tray::MenuRowPart;
using nl::tray::TrayEvent;
using nl::tray::testing::FakeTrayFacility;

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Runs the controller and writes a line whenever an update cycle rebuilt the menu.
struct RecordingHandler {
  nl::tray::TrayApp& app;
  const FakeTrayFacility& facility;
  int reported = 0;

  void resumed() {
    app.started();
    report();
  }
  void handle(TrayEvent event) {
    app.handle(event);
    report();
  }
  void report() {
    if (facility.rebuilds == reported || !app.tray) return;
    reported = facility.rebuilds;
    std::string sites;
    for (const auto& row : facility.shown) {
      if (row.part != MenuRowPart::site) continue;
      sites += (sites.empty() ? "" : ",") + json_text(row.text);
    }
    std::printf("{\"t_ns\":%lld,\"rebuild\":%d,\"sites\":[%s]}\n", now_ns(), reported,
                sites.c_str());
    std::fflush(stdout);
  }
};

// A descriptor that becomes readable once `seconds` have passed.
nl::platform::UniqueFd deadline_fd(double seconds) {
  nl::platform::UniqueFd fd(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC));
  const auto ns = static_cast<long long>(seconds * 1e9);
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
  when.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  if (fd && timerfd_settime(fd.get(), 0, &when, nullptr) != 0) fd.reset();
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  const bool given = argc == 3 && std::string_view(argv[1]) == "--seconds";
  if (given) seconds = std::strtod(argv[2], nullptr);
  if ((argc != 1 && !given) || !(seconds >= 1e-3)) {  // a zero timer would never fire
    std::fputs("usage: tray_bench [--seconds S]\n", stderr);
    return 2;
  }

  // Blocked before any thread starts, so that every thread inherits the mask and only the
  // signalfd sees these signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  nl::platform::UniqueFd signals(signalfd(-1, &stop_signals, SFD_CLOEXEC));
  nl::platform::UniqueFd deadline = deadline_fd(seconds);

  auto loop = nl::platform::EventLoop<TrayEvent>::create();
  if (!loop || !signals || !deadline) {
    std::fprintf(stderr, "tray_bench: %s\n",
                 loop ? "no signalfd or timerfd" : loop.error().message.c_str());
    return 3;
  }
  for (int fd : {signals.get(), deadline.get()}) {
    if (auto watched =
            nl::platform::watch_fd(*loop, fd, POLLIN, [&loop](short) { loop->request_exit(); });
        !watched) {
      std::fprintf(stderr, "tray_bench: %s\n", watched.error().message.c_str());
      return 3;
    }
  }

  auto facility = std::make_unique<FakeTrayFacility>();
  const FakeTrayFacility& recorded = *facility;
  nl::tray::TrayPlatform platform;
  platform.facility = std::move(facility);
  platform.exit_loop = [&loop] { loop->request_exit(); };
  platform.open_url = [](const std::string&) -> nl::Result<nl::Ok> { return nl::Ok{}; };
  platform.launch_at_login = {[] { return false; },
                              [](bool) -> nl::Result<nl::Ok> { return nl::Ok{}; }};

  std::printf("{\"start_ns\":%lld}\n", now_ns());
  std::fflush(stdout);
  nl::tray::TrayApp app(nl::discovery::SiteDiscovery::start(),
                        nl::tray::EventPoster{[proxy = loop->proxy()](TrayEvent event) {
                          return proxy.post(std::move(event));
                        }},
                        std::move(platform));
  RecordingHandler handler{app, recorded};
  if (auto ran = loop->run(handler); !ran) {
    std::fprintf(stderr, "tray_bench: %s\n", ran.error().message.c_str());
    return 3;
  }
  std::printf("{\"end_ns\":%lld,\"rebuilds\":%d,\"hwm_kb\":%ld}\n", now_ns(), recorded.rebuilds,
              peak_rss_kb());
  std::fflush(stdout);
  return app.tray_failed ? 3 : 0;
}
