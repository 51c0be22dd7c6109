#include "pc/local_line/host_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "exit_messages.h"
#include "pc/clock.h"
#include "pc/line/line_wait.h"
#include "pty_pair.h"

namespace pc {
namespace {

// A pseudo-terminal pair whose slave the line under test opens.
class PtyLineTest : public ::testing::Test {
 protected:
  std::vector<std::uint8_t> ReadMaster(std::size_t count) {
    const std::string bytes = pty_.ReadBytes(count, std::chrono::milliseconds(2000));
    return {bytes.begin(), bytes.end()};
  }
  void WriteMaster(std::vector<std::uint8_t> bytes) {
    pty_.Write(std::string(bytes.begin(), bytes.end()));
  }
  // Receives count bytes, resting between tries as the UART would.
  std::vector<ReceivedByte> Receive(HostLine& line, std::size_t count) {
    std::vector<ReceivedByte> got;
    for (int tries = 0; got.size() < count && tries < 2000; ++tries) {
      ReceivedByte r;
      if (line.TryReceive(r.value, r.errors)) {
        got.push_back(r);
      } else {
        line.Wait(true, NowMicros() + 2000);
      }
    }
    return got;
  }

  ktest::PtyPair pty_;
  const std::string slave_path = pty_.SlavePath();
};

TEST_F(PtyLineTest, CarriesBytesBothWays) {
  HostLine line("COM2", slave_path);
  ASSERT_TRUE(line.Present());
  EXPECT_TRUE(line.IsPseudoTerminal());

  line.Send('A');
  line.Send(0x80);
  EXPECT_EQ(line.TransmitterStatus(), kLsrTxIdle) << "a pseudo-terminal has no line to wait for";
  EXPECT_EQ(ReadMaster(2), (std::vector<std::uint8_t>{'A', 0x80}));

  // The line discipline doubles a literal FFh under PARMRK; it must come out once.
  WriteMaster({'x', 0xFF, 0x00, 'y'});
  EXPECT_EQ(Receive(line, 4),
            (std::vector<ReceivedByte>{{'x', 0}, {0xFF, 0}, {0x00, 0}, {'y', 0}}));
  std::uint8_t byte = 0, errors = 0;
  EXPECT_FALSE(line.TryReceive(byte, errors));
}

struct ModemLineRequest {
  unsigned long request;
  int lines;
  bool operator==(const ModemLineRequest&) const = default;
};
std::vector<ModemLineRequest> modem_line_requests;

// Opening raises DTR and RTS on a real line; the UART's modem control starts
// at 0, so they go down at once, before anything else is asked of them.
TEST_F(PtyLineTest, OpensRawWithDtrAndRtsDownAndTakesTheLineSettings) {
  modem_line_requests.clear();
  SetModemLineCall([](int, unsigned long request, int lines) {
    modem_line_requests.push_back({request, lines});
  });
  HostLine line("COM2", slave_path);
  SetModemLineCall(nullptr);
  ASSERT_TRUE(line.Present());
  EXPECT_EQ(modem_line_requests,
            (std::vector<ModemLineRequest>{{TIOCMBIC, TIOCM_DTR | TIOCM_RTS}}));
  termios t{};
  ASSERT_EQ(tcgetattr(line.Fd(), &t), 0);
  EXPECT_TRUE(t.c_iflag & PARMRK);
  EXPECT_TRUE(t.c_iflag & INPCK);
  EXPECT_FALSE(t.c_iflag & (ISTRIP | IXON | IXOFF | ICRNL | IGNPAR | BRKINT));
  EXPECT_FALSE(t.c_oflag & OPOST);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(t.c_cflag & CRTSCTS);
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_TRUE(t.c_cflag & CREAD);
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);

  line.ApplyLineSettings({9600, 7, Parity::kOdd, 1, false});
  ASSERT_TRUE(line.Present());
  ASSERT_EQ(tcgetattr(line.Fd(), &t), 0);
  // The pty driver itself keeps CS8 without parity, so the UART masks for it.
  EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR | CSTOPB), static_cast<tcflag_t>(PARODD));
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_TRUE(t.c_iflag & PARMRK) << "new settings keep the raw mode";
}

TEST_F(PtyLineTest, ReleaseRestoresTheOriginalSettings) {
  const int probe = open(slave_path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(probe, 0);
  termios before{};
  tcgetattr(probe, &before);
  {
    HostLine line("COM2", slave_path);
    ASSERT_TRUE(line.Present());
    line.ApplyLineSettings({9600, 7, Parity::kOdd, 1, false});
  }
  termios after{};
  tcgetattr(probe, &after);
  close(probe);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST_F(PtyLineTest, APortInUseIsRefusedUntilReleased) {
  HostLine first("COM2", slave_path);
  ASSERT_TRUE(first.Present());
  EXPECT_EQ(first.OpenError(), "");
  HostLine second("COM3", slave_path);
  EXPECT_FALSE(second.Present());
  // The holder is this process itself, which names no other.
  EXPECT_EQ(second.OpenError(), "kavendo: COM3 (" + slave_path + ") is locked by another process");
  first.Release();
  HostLine third("COM2", slave_path);
  EXPECT_TRUE(third.Present()) << "the exclusive flag and the lock go with the release";
}

TEST(HostLineTest, AMissingDeviceIsAbsent) {
  HostLine line("COM1", "/nonexistent/kavendo-test-line");
  EXPECT_FALSE(line.Present());
  EXPECT_EQ(line.OpenError(),
            "kavendo: COM1 (/nonexistent/kavendo-test-line): No such file or directory");
  std::uint8_t byte = 0, errors = 0;
  EXPECT_FALSE(line.TryReceive(byte, errors));
  line.Send('x');  // must neither crash nor block
  EXPECT_FALSE(line.Wait(true, kNoDeadline)) << "nothing to watch: a short rest";
}

TEST(HostLineTest, AFileThatIsNoTerminalIsAbsent) {
  HostLine line("COM1", "/dev/null");
  EXPECT_FALSE(line.Present());
}

TEST_F(PtyLineTest, ALineWhoseFarEndClosesIsLost) {
  HostLine line("COM2", slave_path);
  ASSERT_TRUE(line.Present());
  pty_.CloseMaster();
  for (int i = 0; i < 10 && line.Present(); ++i) {
    std::uint8_t byte = 0, errors = 0;
    EXPECT_FALSE(line.TryReceive(byte, errors)) << "no invented data";
    line.Wait(true, NowMicros() + 100000);
  }
  EXPECT_FALSE(line.Present());
  EXPECT_EQ(ktest::TakeExitMessages(),
            "kavendo: COM2 (" + slave_path + "): line lost - Input/output error\n");
}

TEST_F(PtyLineTest, AWaitSleepsUntilItsDeadlineOrARestAndAByteEndsIt) {
  HostLine line("COM2", slave_path);
  ASSERT_TRUE(line.Present());
  std::uint8_t byte = 0, errors = 0;
  EXPECT_FALSE(line.TryReceive(byte, errors));
  const auto cpu = [] {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const long micros = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L +
                        usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    return static_cast<double>(micros);
  };
  const std::int64_t wall_start = NowMicros();
  const double cpu_start = cpu();
  for (int i = 0; i < 200; ++i)
    EXPECT_TRUE(line.Wait(true, NowMicros() + 500)) << "a quiet line waits out the deadline";
  const double cpu_used = cpu() - cpu_start;
  const auto wall_used = static_cast<double>(NowMicros() - wall_start);
  EXPECT_GE(wall_used, 100000);
  EXPECT_LT(cpu_used, wall_used / 2);
  // Without a deadline it still ends after a rest, for callers that poll.
  EXPECT_FALSE(line.Wait(true, kNoDeadline));

  // A byte ends even a wait without a deadline, and is there right after it.
  WriteMaster({'k'});
  EXPECT_FALSE(line.Wait(true, kNoDeadline));
  EXPECT_TRUE(line.TryReceive(byte, errors));
  EXPECT_EQ(byte, 'k');
}

// Nothing wakes an idle line: a wait for the answer to a byte sent, and a wait
// once a status poll's short rests have found nothing for a while, last until
// the byte comes, without a deadline.
TEST_F(PtyLineTest, AnIdleWaitLastsUntilTheByteComes) {
  for (const bool after_send : {true, false}) {
    HostLine line("COM2", slave_path);
    ASSERT_TRUE(line.Present());
    if (after_send) {
      line.Send('q');
      ASSERT_EQ(ReadMaster(1), std::vector<std::uint8_t>{'q'});
    } else {
      for (int rest = 0; rest < kQuietRestsBeforeLongRest; ++rest)
        EXPECT_FALSE(line.Wait(true, kNoDeadline)) << "a short rest";
    }
    std::thread device([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      WriteMaster({'e'});
    });
    const std::int64_t start = NowMicros();
    EXPECT_FALSE(line.Wait(true, kNoDeadline));
    EXPECT_GE(NowMicros() - start, 90000) << (after_send ? "after a send" : "after rests");
    device.join();
    std::uint8_t byte = 0, errors = 0;
    EXPECT_TRUE(line.TryReceive(byte, errors));
    EXPECT_EQ(byte, 'e');
  }
}

}  // namespace
}  // namespace pc
