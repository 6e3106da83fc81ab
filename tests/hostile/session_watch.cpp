// A discovery session that keeps browsing through failures, for the hostile-LAN flood test: unlike
// lanprobe (which stops at the first failure the session reports) it runs for the seconds given,
// polling every 100 ms, then prints the final list as lanprobe does ("name<TAB>url"), the line
// "multicast blocked" when the session says so at the end, and every failure text it saw on
// standard error, one per line.
//   session_watch SECONDS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "discovery/session.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: session_watch SECONDS\n", stderr);
    return 2;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[1]));
  auto session = nl::discovery::SiteDiscovery::start();
  while (std::chrono::steady_clock::now() < deadline) {
    session.poll();
    if (auto error = session.take_error()) std::fprintf(stderr, "%s\n", error->c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  session.poll();
  if (auto error = session.take_error()) std::fprintf(stderr, "%s\n", error->c_str());
  const auto sites = session.snapshot();
  for (const auto& site : sites) std::printf("%s\t%s\n", site.name.c_str(), site.url.c_str());
  if (session.multicast_blocked()) std::puts("multicast blocked");
  std::printf("%zu site(s)\n", sites.size());
  return 0;
}
