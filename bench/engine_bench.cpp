// The querier engine on a simulated clock against simulated responders: CPU per discovery of many
// services, and the frames it sends while nothing changes. No sockets, no lab.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "mdns/engine.h"
#include "simulated_host.h"

namespace nl::mdns {
namespace {

using namespace std::chrono_literals;

using Host = test_support::SimulatedHost;

net::NetworkInterface lan() {
  net::NetworkInterface i;
  i.index = 2;
  i.name = "lan0";
  i.up = true;
  i.multicast = true;
  i.addresses = {{{net::Family::v4, {10, 0, 0, 254}}, 24},
                 {{net::Family::v6, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 254}}, 64}};
  return i;
}

struct Run {
  std::size_t resolved = 0;
  std::size_t frames = 0;
  std::size_t bytes = 0;
};

// Drives the engine as the client's I/O loop does: advance, send, wait for the next deadline or a
// response. Responses arrive 20 ms after the query that asked for them, `copies` times.
class Simulation {
 public:
  Simulation(int hosts, int services_per_host, int copies = 1) : copies_(copies) {
    for (int h = 0; h < hosts; ++h) hosts_.emplace_back(h, services_per_host);
    engine_.set_interfaces({lan()}, now_);
    (void)engine_.add_browse(Host::kType, now_);
  }

  Run until(TimePoint end, TimePoint count_from) {
    Run run;
    while (now_ < end) {
      engine_.advance(now_);
      for (auto& packet : engine_.take_packets()) {
        if (now_ >= count_from) {
          ++run.frames;
          run.bytes += packet.data.size();
        }
        // A dual-stack responder hears the same query once per family; it answers the first.
        if (packet.family != net::Family::v4) continue;
        auto query = parse_message(packet.data);
        if (!query) continue;
        for (const auto& host : hosts_) {
          auto bytes = host.answer(*query);
          if (bytes.empty()) continue;
          for (int c = 1; c < copies_; ++c) pending_.emplace(now_ + 20ms, bytes);
          pending_.emplace(now_ + 20ms, std::move(bytes));
        }
      }
      for (const auto& event : engine_.take_events()) {
        if (event.kind == EngineEvent::Kind::service_resolved) ++run.resolved;
      }
      auto next = std::min(engine_.next_deadline(), end);
      if (!pending_.empty()) next = std::min(next, pending_.begin()->first);
      now_ = std::max(now_, next);
      while (!pending_.empty() && pending_.begin()->first <= now_) {
        const auto& bytes = pending_.begin()->second;
        InboundPacket in{bytes,
                         {{net::Family::v4, {10, 0, 0, 1}}, net::kMdnsPort},
                         2,
                         net::mdns_group(net::Family::v4),
                         255};
        engine_.receive(in, now_);
        pending_.erase(pending_.begin());
      }
    }
    return run;
  }
  TimePoint start() const { return start_; }

 private:
  std::vector<Host> hosts_;
  int copies_ = 1;
  Engine engine_;
  TimePoint start_ = TimePoint{} + 1h;
  TimePoint now_ = start_;
  std::multimap<TimePoint, std::vector<std::uint8_t>> pending_;
};

// CPU for one whole discovery of 1,000 services on 100 hosts, up to the moment all are resolved,
// with each answer arriving once, and four times as a dual-stack LAN brings the first answers (the
// one-shot replies and the multicast answers, each over both families).
void BM_DiscoverThousandServices(benchmark::State& state) {
  std::size_t resolved = 0;
  for (auto _ : state) {
    Simulation simulation(100, 10, static_cast<int>(state.range(0)));
    resolved = simulation.until(simulation.start() + 2s, simulation.start()).resolved;
  }
  state.counters["resolved"] = static_cast<double>(resolved);
}
BENCHMARK(BM_DiscoverThousandServices)
    ->ArgName("copies")
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond);

// Frames sent in the first minute and in the ten minutes after it, 100 services on 10 hosts.
void BM_SteadyFrames(benchmark::State& state) {
  Run first;
  Run steady;
  for (auto _ : state) {
    Simulation simulation(10, 10);
    first = simulation.until(simulation.start() + 60s, simulation.start());
    steady = simulation.until(simulation.start() + 660s, simulation.start() + 60s);
  }
  state.counters["resolved"] = static_cast<double>(first.resolved);
  state.counters["frames_60s"] = static_cast<double>(first.frames);
  state.counters["frames_steady_600s"] = static_cast<double>(steady.frames);
  state.counters["bytes_steady_600s"] = static_cast<double>(steady.bytes);
}
BENCHMARK(BM_SteadyFrames)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace nl::mdns

BENCHMARK_MAIN();
