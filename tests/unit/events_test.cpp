#include "pc/events.h"

#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "pc/clock.h"

namespace pc {
namespace {

class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    EventsWatch(fds_[0]);
  }
  void TearDown() override {
    EventsForget(fds_[0]);
    close(fds_[0]);
    close(fds_[1]);
  }
  // How long a wait until `deadline` took, in microseconds, and how it ended.
  std::int64_t TimedWait(std::int64_t deadline, EventsEnd& end) {
    const std::int64_t start = NowMicros();
    end = EventsWait(deadline, ready_);
    return NowMicros() - start;
  }

  int fds_[2] = {-1, -1};
  EventsReady ready_;
};

// The deadline is a timer kept between waits: it ends the wait it belongs to,
// and once it has fired no later wait ends early for it.
TEST_F(EventsTest, DeadlinesEndTheirOwnWaitsOnly) {
  EventsEnd end{};
  const std::int64_t first = NowMicros() + 20000;
  TimedWait(first, end);
  EXPECT_EQ(end, EventsEnd::kDeadline);
  EXPECT_GE(NowMicros(), first) << "ended before its deadline";
  EXPECT_EQ(ready_.count, 0);

  EXPECT_LT(TimedWait(first, end), 5000) << "a deadline that has passed ends at once";
  EXPECT_EQ(end, EventsEnd::kDeadline);

  EXPECT_GE(TimedWait(NowMicros() + 30000, end), 30000) << "the fired timer ended a later wait";
  EXPECT_EQ(end, EventsEnd::kDeadline);

  // A deadline that input beat ends no later wait without a deadline, whether
  // it was dropped before it came or came while nobody waited: only the input
  // that comes 50 ms later ends that wait.
  for (const bool came : {false, true}) {
    ASSERT_EQ(write(fds_[1], "x", 1), 1);
    EXPECT_LT(TimedWait(NowMicros() + 5000, end), 5000);
    char drained = 0;
    ASSERT_EQ(read(fds_[0], &drained, 1), 1);
    if (came) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::thread writer([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_EQ(write(fds_[1], "y", 1), 1);
    });
    EXPECT_GE(TimedWait(kNoDeadline, end), 45000) << (came ? "came" : "dropped");
    writer.join();
    EXPECT_EQ(end, EventsEnd::kReady);
    ASSERT_EQ(read(fds_[0], &drained, 1), 1);
  }
}

// A watched descriptor with input ends a wait without a deadline at once and is
// named; once forgotten, its input ends nothing.
TEST_F(EventsTest, AWatchedDescriptorEndsAWaitUntilForgotten) {
  ASSERT_EQ(write(fds_[1], "x", 1), 1);
  EventsEnd end{};
  EXPECT_LT(TimedWait(kNoDeadline, end), 5000);
  EXPECT_EQ(end, EventsEnd::kReady);
  EXPECT_NE(ready_.Of(fds_[0]) & EPOLLIN, 0u);
  EXPECT_EQ(ready_.Of(fds_[1]), 0u);

  EventsForget(fds_[0]);
  EXPECT_GE(TimedWait(NowMicros() + 20000, end), 20000);
  EXPECT_EQ(end, EventsEnd::kDeadline);
  EXPECT_EQ(ready_.Of(fds_[0]), 0u);
}

}  // namespace
}  // namespace pc
