#ifdef KAVENDO_NETWORK_LINES
#include "pc/network_line/gensio_events.h"

#include <arpa/inet.h>
#include <gensio/gensio.h>
#include <gensio/gensio_err.h>
#include <gensio/gensio_os_funcs.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "pc/clock.h"

namespace pc {
namespace {

gensio_os_funcs* Funcs() {
  static gensio_os_funcs* os = [] {
    gensio_os_funcs* made = nullptr;
    return GensioEventsStart(&made) == 0 ? made : nullptr;
  }();
  return os;
}

// A libgensio TCP connection on our loop to a socket the test holds.
class GensioEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Funcs(), nullptr);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string stack = "tcp,127.0.0.1," + std::to_string(ntohs(address.sin_port));
    ASSERT_EQ(str_to_gensio(stack.c_str(), Funcs(), Event, this, &io_), 0);
    ASSERT_EQ(gensio_open(
                  io_,
                  [](gensio*, int err, void* data) {
                    static_cast<GensioEventsTest*>(data)->open_ = err == 0;
                  },
                  this),
              0);
    peer_ = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    ASSERT_GE(peer_, 0);
    for (const std::int64_t end = NowMicros() + 2000000; !open_ && NowMicros() < end;)
      GensioEventsRound(end, ready_);
    ASSERT_TRUE(open_);
    gensio_set_read_callback_enable(io_, true);
    Settle();
  }
  void TearDown() override {
    if (io_ != nullptr) {
      bool closed = false;
      if (gensio_close(
              io_, [](gensio*, void* data) { *static_cast<bool*>(data) = true; }, &closed) == 0)
        for (const std::int64_t end = NowMicros() + 1000000; !closed && NowMicros() < end;)
          GensioEventsRound(end, ready_);
      gensio_free(io_);
    }
    if (peer_ >= 0) close(peer_);
  }

  static int Event(gensio*, void* user, int event, int err, unsigned char* buf, gensiods* buflen,
                   const char* const*) {
    auto* test = static_cast<GensioEventsTest*>(user);
    if (event != GENSIO_EVENT_READ) return GE_NOTSUP;
    if (err != 0) {
      test->error_ = err;
      gensio_set_read_callback_enable(test->io_, false);
    } else {
      test->got_.append(reinterpret_cast<char*>(buf), *buflen);
    }
    return 0;
  }

  // Runs what libgensio has pending until a round finds nothing to do.
  void Settle() {
    for (int i = 0; i < 100 && GensioEventsRound(NowMicros(), ready_) == EventsEnd::kReady; ++i) {
    }
  }

  // One round until `micros` from now: how it ended and how long it took.
  EventsEnd Round(std::int64_t micros, std::int64_t& took) {
    const std::int64_t start = NowMicros();
    const EventsEnd end = GensioEventsRound(start + micros, ready_);
    took = NowMicros() - start;
    return end;
  }

  void PeerWritesLater(const char* text, int millis) {
    writer_ = std::thread([this, text, millis] {
      std::this_thread::sleep_for(std::chrono::milliseconds(millis));
      ASSERT_EQ(write(peer_, text, 1), 1);
    });
  }

  gensio* io_ = nullptr;
  int peer_ = -1;
  bool open_ = false;
  std::string got_;
  int error_ = 0;
  EventsReady ready_;
  std::thread writer_;
};

// A byte that comes 50 ms into a wait ends that one wait, read on the way.
TEST_F(GensioEventsTest, AByteEndsTheOneRoundItCameIn) {
  PeerWritesLater("a", 50);
  std::int64_t took = 0;
  EXPECT_EQ(Round(2000000, took), EventsEnd::kReady);
  writer_.join();
  EXPECT_GE(took, 45000) << "the round ended before the byte";
  EXPECT_EQ(got_, "a");
  EXPECT_EQ(ready_.count, 0) << "the connection is not another member's readiness";
}

// With reading off, what comes wakes nothing; turned on, it is read at once,
// though the set says nothing new of it; and the peer's close after it is seen.
TEST_F(GensioEventsTest, WhatCameWhileReadingWasOffIsReadOnceItIsOn) {
  gensio_set_read_callback_enable(io_, false);
  Settle();
  ASSERT_EQ(write(peer_, "b", 1), 1);
  std::int64_t took = 0;
  EXPECT_EQ(Round(60000, took), EventsEnd::kDeadline);
  EXPECT_GE(took, 55000) << "an unread change ended the round";
  EXPECT_EQ(got_, "");

  shutdown(peer_, SHUT_WR);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  gensio_set_read_callback_enable(io_, true);
  for (const std::int64_t end = NowMicros() + 1000000; error_ == 0 && NowMicros() < end;)
    GensioEventsRound(end, ready_);
  EXPECT_EQ(got_, "b");
  EXPECT_NE(error_, 0) << "the close after the byte was not seen";
}

// Bytes and the peer's close that come together are told of once: a read
// that takes the bytes does not leave the close unseen.
TEST_F(GensioEventsTest, BytesAndTheCloseThatCameTogetherAreBothSeen) {
  ASSERT_EQ(write(peer_, "cd", 2), 2);
  shutdown(peer_, SHUT_WR);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (const std::int64_t end = NowMicros() + 1000000; error_ == 0 && NowMicros() < end;)
    GensioEventsRound(end, ready_);
  EXPECT_EQ(got_, "cd");
  EXPECT_NE(error_, 0) << "the close that came with the bytes was not seen";
}

// Another member of the set ends a round and is named; a libgensio timer runs in
// the round it falls due in; with neither, the deadline ends it.
TEST_F(GensioEventsTest, AKeyATimerAndTheDeadlineEachEndARound) {
  int key[2];
  ASSERT_EQ(pipe(key), 0);
  EventsWatch(key[0]);
  writer_ = std::thread([&key] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_EQ(write(key[1], "k", 1), 1);
  });
  std::int64_t took = 0;
  EXPECT_EQ(Round(2000000, took), EventsEnd::kReady);
  writer_.join();
  EXPECT_GE(took, 25000);
  EXPECT_NE(ready_.Of(key[0]), 0u);
  EventsForget(key[0]);
  close(key[0]);
  close(key[1]);

  bool fired = false;
  gensio_timer* timer = Funcs()->alloc_timer(
      Funcs(), [](gensio_timer*, void* data) { *static_cast<bool*>(data) = true; }, &fired);
  gensio_time in{0, 40000000};
  ASSERT_EQ(Funcs()->start_timer(timer, &in), 0);
  EXPECT_EQ(Funcs()->start_timer(timer, &in), GE_INUSE);
  EXPECT_EQ(Round(2000000, took), EventsEnd::kReady);
  EXPECT_TRUE(fired);
  EXPECT_GE(took, 35000);
  EXPECT_LT(took, 1000000);
  EXPECT_EQ(Funcs()->stop_timer(timer), GE_TIMEDOUT) << "a timer that ran is still running";
  Funcs()->free_timer(timer);

  EXPECT_EQ(Round(30000, took), EventsEnd::kDeadline);
  EXPECT_GE(took, 30000);
}

}  // namespace
}  // namespace pc
#endif
