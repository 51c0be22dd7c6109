// The liveness question's deadline: three times the longest round trip the
// connection has shown, never below 5 s, and the lost line's reason says the
// deadline the question had.
#include "pc/network_line/liveness_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pc {
namespace {

constexpr std::int64_t kSecond = 1'000'000;

struct Row {
  const char* name;
  std::int64_t connect;
  std::vector<std::int64_t> answers;  // how long each earlier question waited
  std::int64_t deadline;
  // The deadline as the lost line's reason prints it, in seconds rounded up to a tenth with no
  // trailing zero: 7,500,000 microseconds reads "7.5", 6,000,003 reads "6.1" and 15,000,000 reads
  // "15".
  const char* within;
};

TEST(LivenessCheckTest, TheDeadlineGrowsWithTheRoundTripsShown) {
  const Row rows[] = {
      {"a fast connection keeps the least", kSecond / 100, {kSecond / 100}, 5 * kSecond, "5"},
      {"a slow connect", 2'500'000, {}, 7'500'000, "7.5"},
      {"a slow answer", kSecond / 100, {kSecond, 5 * kSecond}, 15 * kSecond, "15"},
      {"a fast answer later does not shrink it", 0, {5 * kSecond, kSecond}, 15 * kSecond, "15"},
      {"rounded up to a tenth", 2'000'001, {}, 6'000'003, "6.1"},
  };
  for (const Row& row : rows) {
    LivenessCheck check;
    std::int64_t now = 1000 * kSecond;
    std::uint64_t raw = 0;
    check.Start(now, raw, row.connect);
    for (const std::int64_t answer : row.answers) {
      now += LivenessCheck::kQuietBeforeQuestionMicros;
      ASSERT_TRUE(check.QuestionDue(now)) << row.name;
      check.Asked(now, raw);
      now += answer;
      // The raw count must have grown since the question for this to be an answer; the time since
      // Asked then counts as a round trip and can raise the next deadline.
      check.Heard(now, ++raw);
      EXPECT_FALSE(check.Unanswered(now)) << row.name << ": an answer clears it";
    }
    now += LivenessCheck::kQuietBeforeQuestionMicros;
    check.Asked(now, raw);
    EXPECT_EQ(check.ReplyMicros(), row.deadline) << row.name;
    // The raw count is the same as when the question was asked, so this is no answer and the
    // question stays open. One microsecond before the deadline it is not yet unanswered; at the
    // deadline itself it is.
    check.Heard(now + row.deadline - 1, raw);
    EXPECT_FALSE(check.Unanswered(now + row.deadline - 1)) << row.name;
    EXPECT_TRUE(check.Unanswered(now + row.deadline)) << row.name;
    EXPECT_EQ(check.LostReason(), std::string("the server stopped answering (no reply to a "
                                              "request within ") +
                                      row.within + " seconds)")
        << row.name;
  }
}

}  // namespace
}  // namespace pc
