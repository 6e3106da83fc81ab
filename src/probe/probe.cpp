#include "probe/probe.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <thread>

#include "probe/options.h"
#include "text/quote.h"

namespace nl::probe {
namespace {

void append_escape(std::string& out, char32_t code_point) {
  switch (code_point) {
    case U'\t': out += "\\t"; return;
    case U'\r': out += "\\r"; return;
    case U'\n': out += "\\n"; return;
    case U'\0': out += "\\0"; return;
    default: break;
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kHex[code_point % 16]);
    code_point /= 16;
  } while (code_point != 0);
  out += "\\u{" + digits + "}";
}

// Fails the run when the session holds an error text.
bool report_failure(const discovery::SiteDiscovery& session, std::ostream& err) {
  const auto& error = session.last_error();
  if (!error) return false;
  err << "Discovery failed: " << *error << '\n';
  return true;
}

}  // namespace

std::string printable_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7f) {
      append_escape(out, byte);
    } else if (byte == 0xc2 && i + 1 < name.size() &&
               static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9f) {
      append_escape(out, static_cast<unsigned char>(name[++i]));  // C1: U+0080..U+009F
    } else if (name.substr(i, 3) == "\xe2\x80\xa8" || name.substr(i, 3) == "\xe2\x80\xa9") {
      append_escape(out, name[i + 2] == '\xa8' ? U'\u2028' : U'\u2029');
      i += 2;
    } else {
      out += name[i];
    }
  }
  return out;
}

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
  while (env.now() < deadline) {
    session.poll();
    if (report_failure(session, env.err)) return 1;
    env.sleep(kPollInterval);
  }
  session.poll();
  if (report_failure(session, env.err)) return 1;

  const auto sites = session.snapshot();
  for (const auto& site : sites) env.out << printable_name(site.name) << '\t' << site.url << '\n';
  env.out << std::flush;

  if (options->expect) {
    // Exact bytes: no case folding, trimming or normalisation.
    const bool found = std::any_of(sites.begin(), sites.end(), [&](const auto& site) {
      return site.name == *options->expect;
    });
    if (!found) {
      env.err << "Expected website " << text::quoted(*options->expect)
              << " was not discovered in " << options->seconds << "s\n"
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
