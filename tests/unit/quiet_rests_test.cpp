// The rest-while-quiet rule that the local and the network line both wait by:
// each row a run of events, then the rest the next wait takes, for each line
// kind's long rest.
#include "pc/line/quiet_rests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pc {
namespace {

using End = QuietRests::End;

struct Step {
  enum { kSent, kReceived, kRestRanOut, kCallersDeadline, kSomething } what;
  int times = 1;
};

struct Row {
  const char* name;
  std::vector<Step> steps;
  bool watched;
  bool long_rest;  // else the short one
};

TEST(QuietRestsTest, BothLineKindsRestByOneRule) {
  const int k = kQuietRestsBeforeLongRest;
  const Row rows[] = {
      {"a fresh line polls in short rests", {}, false, false},
      {"a watched wait with no answer due rests short", {}, true, false},
      {"the answer to a byte sent is waited for at length", {{Step::kSent}}, true, true},
      {"... but only by a wait that a byte ends", {{Step::kSent}}, false, false},
      {"once the answer came, short rests again", {{Step::kSent}, {Step::kReceived}}, true, false},
      {"one rest short of the spell", {{Step::kRestRanOut, k - 1}}, false, false},
      {"a quiet spell of rests", {{Step::kRestRanOut, k}}, false, true},
      {"the caller's deadlines say nothing about the line",
       {{Step::kCallersDeadline, k + k / 2}},
       false,
       false},
      {"rests and the caller's deadlines mixed",
       {{Step::kRestRanOut, k - 1}, {Step::kCallersDeadline, 5}, {Step::kRestRanOut}},
       false,
       true},
      {"something happening starts the spell again",
       {{Step::kRestRanOut, k}, {Step::kSomething}},
       false,
       false},
      {"a byte sent starts it again", {{Step::kRestRanOut, k}, {Step::kSent}}, false, false},
  };
  // Both line kinds need no rest once quiet; the rule holds for a rest of any length.
  for (const std::int64_t long_rest : {kNoDeadline, std::int64_t{100000}}) {
    for (const Row& row : rows) {
      QuietRests rests(long_rest);
      for (const Step& step : row.steps) {
        for (int i = 0; i < step.times; ++i) {
          switch (step.what) {
            case Step::kSent:
              rests.Sent();
              break;
            case Step::kReceived:
              rests.Received();
              break;
            case Step::kRestRanOut:
              rests.Ended(QuietRests::EndOf(true, false));
              break;
            case Step::kCallersDeadline:
              rests.Ended(QuietRests::EndOf(true, true));
              break;
            case Step::kSomething:
              rests.Ended(QuietRests::EndOf(false, false));
              break;
          }
        }
      }
      EXPECT_EQ(rests.Rest(row.watched), row.long_rest ? long_rest : kShortRestMicros)
          << row.name << (long_rest == kNoDeadline ? " (none)" : " (a rest)");
    }
  }
}

}  // namespace
}  // namespace pc
