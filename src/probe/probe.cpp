#include "probe/probe.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <thread>

#include "probe/options.h"
#include "text/quote.h"

namespace nl::probe {
namespace {

// Fails the run when the session holds an error text.
bool report_failure(const discovery::SiteDiscovery& session, std::ostream& err) {
  const auto& error = session.last_error();
  if (!error) return false;
  err << "Discovery failed: " << *error << '\n';
  return true;
}

}  // namespace

ProbeEnvironment system_environment(std::ostream& out, std::ostream& err) {
  return ProbeEnvironment{
      .start_discovery = [] { return discovery::SiteDiscovery::start(); },
      .now = [] { return std::chrono::steady_clock::now(); },
      .sleep = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); },
      .out = out,
      .err = err,
  };
}

int run_lanprobe(std::span<const std::string> arguments, const ProbeEnvironment& env) {
  const auto options = parse_probe_arguments(arguments);
  if (!options) {
    env.err << kUsageLine << '\n' << std::flush;
    return 2;
  }

  discovery::SiteDiscovery session = env.start_discovery();
  // Starting is not counted against the duration.
  const auto deadline = env.now() + std::chrono::seconds(options->seconds);
  bool told_blocked = false;
  // Polls, then says once (when first known) that multicast answers are blocked.
  const auto poll = [&] {
    session.poll();
    if (told_blocked || !session.multicast_blocked()) return;
    env.err << kMulticastBlockedLine << '\n' << std::flush;
    told_blocked = true;
  };
  while (env.now() < deadline) {
    poll();
    if (report_failure(session, env.err)) return 1;
    env.sleep(kPollInterval);
  }
  poll();
  if (report_failure(session, env.err)) return 1;

  const auto sites = session.snapshot();
  // A name could hold a line break or a tab and forge result lines: those are written escaped.
  for (const auto& site : sites) {
    env.out << text::escape_line_breaking(site.name) << '\t' << site.url << '\n';
  }
  env.out << std::flush;

  if (options->expect) {
    // Exact bytes: no case folding, trimming or normalisation.
    const bool found = std::any_of(sites.begin(), sites.end(),
                                   [&](const auto& site) { return site.name == *options->expect; });
    if (!found) {
      env.err << "Expected website " << text::quote(*options->expect) << " was not discovered in "
              << options->seconds << "s\n"
              << std::flush;
      return 1;
    }
  }

  env.out << "Discovery completed: " << sites.size() << " website(s).\n";
  if (sites.empty()) {
    env.out << "No advertisements received; this does not prove LAN multicast works. Use "
               "--expect with a known service.\n";
  }
  env.out << std::flush;
  return 0;
}

}  // namespace nl::probe
