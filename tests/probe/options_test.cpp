// The command line of lanprobe: what is accepted, and that a refusal starts nothing.
#include "probe/options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "probe/probe.h"

namespace nl::probe {
namespace {

using Args = std::vector<std::string>;

// One accepted command line with the values it must give. An `expect` of nullopt means the option
// was not given.
struct Accepted {
  Args args;
  std::uint64_t seconds;
  std::optional<std::string> expect;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Accepted. It makes a failing case show its arguments.
void PrintTo(const Accepted& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.args);
}

class AcceptedCommandLine : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedCommandLine, GivesTheOptions) {
  const auto options = parse_probe_arguments(GetParam().args);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->seconds, GetParam().seconds);
  EXPECT_EQ(options->expect, GetParam().expect);
}

// Covers the default of 10, both bounds, a leading plus and leading zeros; the 22-digit case shows
// that the value is limited, not the length. A repeated option takes its last value. --expect
// takes the next argument as it stands, even one that looks like an option, and keeps its spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptedCommandLine,
    ::testing::Values(Accepted{{}, 10, std::nullopt}, Accepted{{"--seconds", "1"}, 1, std::nullopt},
                      Accepted{{"--seconds", "120"}, 120, std::nullopt},
                      Accepted{{"--seconds", "+15"}, 15, std::nullopt},
                      Accepted{{"--seconds", "007"}, 7, std::nullopt},
                      Accepted{{"--seconds", std::string(20, '0') + "60"}, 60, std::nullopt},
                      Accepted{{"--seconds", "5", "--seconds", "7"}, 7, std::nullopt},
                      Accepted{{"--expect", "a", "--expect", "b"}, 10, "b"},
                      Accepted{{"--expect", "--seconds"}, 10, "--seconds"},
                      Accepted{
                          {"--expect", " Kitchen NAS\t", "--seconds", "3"}, 3, " Kitchen NAS\t"}));

class RefusedCommandLine : public ::testing::TestWithParam<Args> {};

// Refused: the usage line alone on standard error, exit code 2, and no discovery started.
TEST_P(RefusedCommandLine, WritesUsageAndStartsNothing) {
  std::ostringstream out;
  std::ostringstream err;
  int started = 0;
  const ProbeEnvironment env{
      .start_discovery =
          [&] {
            // The count is what the test looks at; the new channel is there only because a
            // SiteDiscovery has to be returned.
            ++started;
            return discovery::SiteDiscovery(
                discovery::make_channel<discovery::SiteReport>().second);
          },
      .now = [] { return std::chrono::steady_clock::time_point{}; },
      .sleep = [](std::chrono::milliseconds) {},
      .out = out,
      .err = err,
  };
  EXPECT_EQ(run_lanprobe(GetParam(), env), 2);
  EXPECT_EQ(started, 0);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "Usage: lanprobe [--seconds 1..120] [--expect <exact service name>]\n");
}

// 18446744073709551617 is 2^64 + 1, which would wrap round to an acceptable 1 if overflow went
// unnoticed. A sign needs digits after it, and only ASCII digits count.
INSTANTIATE_TEST_SUITE_P(
    Durations, RefusedCommandLine,
    ::testing::Values(Args{"--seconds", "0"}, Args{"--seconds", "121"}, Args{"--seconds", "-5"},
                      Args{"--seconds", "5s"}, Args{"--seconds", "1.5"}, Args{"--seconds", "+"},
                      Args{"--seconds", ""}, Args{"--seconds", std::string(20, '9')},
                      Args{"--seconds", "18446744073709551617"}, Args{"--seconds", " 5"},
                      Args{"--seconds", "++5"}, Args{"--seconds", "0x10"},
                      Args{"--seconds", "\xd9\xa5"}));  // an Arabic-Indic digit five

// In {"--expect", "--seconds", "5"} the name is "--seconds", which leaves "5" as a stray argument.
// A valid option earlier on the line does not save a bad one after it, and option names are
// case-sensitive with no "=" form.
INSTANTIATE_TEST_SUITE_P(Arguments, RefusedCommandLine,
                         ::testing::Values(Args{"--seconds"}, Args{"--expect"},
                                           Args{"--expect", ""}, Args{"--seconds=5"},
                                           Args{"--expect=NAS"}, Args{"-s", "5"}, Args{"--help"},
                                           Args{"-h"}, Args{"NAS"}, Args{"--SECONDS", "5"},
                                           Args{"--expect", "--seconds", "5"},
                                           Args{"--seconds", "5", "--verbose"},
                                           Args{"--seconds", "5", "--expect"}));

}  // namespace
}  // namespace nl::probe
