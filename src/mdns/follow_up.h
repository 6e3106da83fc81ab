// Follow-ups of one-shot rounds. Some responders fit their whole reply to a one-shot query into 512
// bytes, never set TC and skip what does not fit, and they drop a query that lists known answers:
// a host with several services tells only some of them whole. What a host's replies to a round
// left out is then asked of that host alone, by unicast to its own address (RFC 6762 §5.5), from
// the one-shot socket, so that the reply is one to our own flow (which a firewall lets in), and
// sized from what the host's replies showed so that it fits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "mdns/cache.h"
#include "mdns/clock.h"
#include "mdns/query_writer.h"
#include "mdns/wire.h"
#include "net/net.h"

namespace nl::mdns {

// Follow-ups go within this of their round's browse packets.
inline constexpr Clock::duration kFollowUpWindow = std::chrono::seconds(1);
// A host's reply may come in several packets: its follow-up waits this long after the last one.
inline constexpr Clock::duration kFollowUpSettle = std::chrono::milliseconds(30);
// Follow-ups per round, interface and family, whatever the number of hosts.
inline constexpr std::size_t kFollowUpsPerRound = 32;
// The most some responders put into a one-shot reply, cutting the rest without a TC bit; one this
// big or more (512 bytes, less what did not fit) may have been cut.
inline constexpr std::size_t kShortReplyLimit = 512;
inline constexpr std::size_t kPossiblyCutReply = 450;
// What a follow-up's reply is sized to at first: under 512 bytes with room for records the host
// adds unasked. It shrinks by a quarter each time such a reply still came possibly cut.
inline constexpr std::size_t kFollowUpReplyTarget = 460;
inline constexpr std::size_t kSmallestReplyTarget = 160;

// A host that answered the current round on one interface and family, and what its replies showed.
struct RepliedHost {
  std::uint32_t interface_index = 0;
  net::Family family = net::Family::v4;
  net::IpAddress address;
  std::vector<Name> instances;  // those its PTRs listed in the round, in their order
  Name target;                  // the host name its SRV records gave, once one came
  std::size_t txt_bytes = 0;    // the longest TXT data it sent
  std::size_t reply_target = kFollowUpReplyTarget;
  // A reply to browse types asked together looked cut: the types are asked again apart, of it
  // alone.
  bool ask_types_apart = false;
};

// What `host` listed and the cache of its interface lacks, or holds only until before
// `renew_before`: an instance's SRV and TXT, its host's addresses. As many instances, in the host's
// order, as a reply of `host.reply_target` bytes holds, written as the host writes its replies
// (records it has not sent yet sized like those it did); empty when nothing is missing or due.
std::vector<Query> follow_up_questions(const RepliedHost& host, const Cache& cache,
                                       TimePoint renew_before);

// The hosts that answered each round, when their follow-up is due, and the rounds' allowance.
class FollowUps {
 public:
  // A round's (or a burst's) browse packets went out on the interface and family: a new window.
  // `types_together`: every browsed type in one packet, whose reply a host may have cut short.
  void round_started(std::uint32_t interface_index, net::Family family, TimePoint now,
                     bool types_together);
  // A reply from `source` to one of our one-shot queries: `bytes` long, listing `instances` (PTRs
  // of browsed types); `to_follow_up` when it answers a follow-up, whose size it then corrects.
  void heard(std::uint32_t interface_index, net::Family family, const net::IpAddress& source,
             const Message& message, std::size_t bytes, std::vector<Name> instances,
             bool to_follow_up, TimePoint now);
  // The hosts whose replies have settled within their round's window and who were not followed
  // up in it yet; each is given once a round.
  std::vector<const RepliedHost*> take_settled(TimePoint now);
  // Takes one follow-up of the round's allowance; false (and counted) once it is spent.
  bool take_allowance(std::uint32_t interface_index, net::Family family, TimePoint now);
  void forget_interface(std::uint32_t interface_index);
  TimePoint next_deadline() const;

  std::size_t possibly_cut() const { return possibly_cut_; }
  std::size_t refused() const { return refused_; }

 private:
  using Link = std::pair<std::uint32_t, net::Family>;
  using HostKey = std::tuple<std::uint32_t, net::Family, net::IpAddress>;
  struct Window {
    TimePoint start;
    std::size_t left = kFollowUpsPerRound;
    bool types_together = false;
  };
  struct Host {
    RepliedHost seen;
    TimePoint round = TimePoint::min();        // the window its instances were listed in
    TimePoint settles = TimePoint::max();      // its follow-up is due then
    TimePoint followed_up = TimePoint::min();  // the window it was last followed up in
  };

  std::map<Link, Window> windows_;
  std::map<HostKey, Host> hosts_;
  std::size_t possibly_cut_ = 0;
  std::size_t refused_ = 0;
};

}  // namespace nl::mdns
