/*
 * Captures what the error reporter writes to descriptor 1 and compares it byte for byte. The
 * reporter works on program-wide values: the exit code, the error address, the exit handler slot
 * and the saved former handler. The tests set these, call ReportRunError directly and look at the
 * line and at what has changed. The last test goes through the real exit sequence in a child
 * process instead.
 */
#include "errors/error_reporter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "pc/process/process_exit.h"
#include "temp_files.h"

namespace {

std::string ReadAll(int fd) {
  std::string out;
  char buf[256];
  // Descriptors made by dup2 share one file offset, so after the writes it stands at the end and
  // must be wound back.
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Puts a file over descriptor 1 for the life of the object.
class StdoutCapture {
 public:
  StdoutCapture() : file_(memfd_create("stdout", 0)) {
    // Text still buffered in stdout would otherwise be flushed into the file later and be taken
    // for the tested output.
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    dup2(file_, STDOUT_FILENO);
  }
  ~StdoutCapture() {
    Restore();
    close(file_);
  }
  std::string Text() {
    // Descriptor 1 is put back before the caller compares, so that messages about failures reach
    // the real output.
    Restore();
    return ReadAll(file_);
  }

 private:
  void Restore() {
    // -1 marks the work as done. Text and the destructor both come here, and a second dup2 from a
    // closed descriptor must not happen.
    if (saved_ < 0) return;
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
  }
  int file_;
  int saved_ = -1;
};

// Two empty handlers whose addresses tell the tests which one a slot holds.
void FormerHandler() {}
void OtherHandler() {}

// Keeps the program-wide values of one test from leaking into the next.
class ErrorReporterTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_code_ = pc::ProcessExitCode;
    saved_address_ = pc::ErrorAddress;
    saved_slot_ = pc::ExitHandlerSlot;
    saved_handler_ = SavedExitHandler;
  }
  void TearDown() override {
    pc::ProcessExitCode = saved_code_;
    pc::ErrorAddress = saved_address_;
    pc::ExitHandlerSlot = saved_slot_;
    SavedExitHandler = saved_handler_;
  }

  // As the exit sequence calls it: the slot emptied first.
  std::string Report(std::uint16_t code, std::uint16_t segment, std::uint16_t offset) {
    pc::ProcessExitCode = code;
    pc::ErrorAddress = pc::FarAddress{segment, offset};
    pc::ExitHandlerSlot = nullptr;
    StdoutCapture capture;
    ReportRunError();
    return capture.Text();
  }

 private:
  std::uint16_t saved_code_ = 0;
  pc::FarAddress saved_address_;
  pc::ExitHandler saved_slot_ = nullptr;
  pc::ExitHandler saved_handler_ = nullptr;
};

// Zero still gives one digit, and zeros inside or at the end stay, as in 105 and 100.
TEST_F(ErrorReporterTest, DecimalHasNoLeadingZerosNorBlanks) {
  struct Case {
    std::uint8_t v;
    const char* text;
  };
  static constexpr Case kCases[] = {
      {0, "0"},     {7, "7"},     {10, "10"},   {99, "99"},
      {100, "100"}, {105, "105"}, {210, "210"}, {255, "255"},
  };
  for (const Case& c : kCases) {
    StdoutCapture capture;
    EmitDecimal(c.v);
    // A uint8_t would be printed as a character, so it is widened for the message.
    EXPECT_EQ(capture.Text(), c.text) << int{c.v};
  }
}

TEST_F(ErrorReporterTest, HexWordIsAlwaysFourUpperCaseDigits) {
  struct Case {
    std::uint16_t w;
    const char* text;
  };
  static constexpr Case kCases[] = {
      {0x0A1B, "0A1B"}, {0x00F0, "00F0"}, {0x0000, "0000"},
      {0xFFFF, "FFFF"}, {0x9A09, "9A09"}, {0x1234, "1234"},
  };
  for (const Case& c : kCases) {
    StdoutCapture capture;
    EmitHexWord(c.w);
    EXPECT_EQ(capture.Text(), c.text) << c.w;
  }
}

// The address decides whether an error is pending, not the code: code 0 at 0000:0010 is reported,
// and so is 0001:0000, where just the segment is set.
TEST_F(ErrorReporterTest, PendingErrorGivesOneLine) {
  struct Case {
    std::uint16_t code;
    std::uint16_t segment, offset;
    const char* line;
  };
  static constexpr Case kCases[] = {
      {105, 0x0A1B, 0x00F0, "Turbo runtime error 105 (File not open for output) at 0A1B:00F0.\r\n"},
      {0, 0x0000, 0x0010, "Turbo runtime error 0 (Unknown) at 0000:0010.\r\n"},
      {14, 0x0001, 0x0000, "Turbo runtime error 14 (Unknown) at 0001:0000.\r\n"},
      {82, 0x0000, 0x1C2D, "Turbo runtime error 82 (Unknown) at 0000:1C2D.\r\n"},
      {94, 0x0002, 0xBEEF, "Turbo runtime error 94 (Unknown) at 0002:BEEF.\r\n"},
      {81, 0x0000, 0x0001,
       "Turbo runtime error 81 (Cannot make directory entry) at 0000:0001.\r\n"},
      {4, 0x0000, 0x0042, "Turbo runtime error 4 (Too many open file) at 0000:0042.\r\n"},
      {255, 0xFFFF, 0xFFFF, "Turbo runtime error 255 (Unknown) at FFFF:FFFF.\r\n"},
      // Only the low byte of the exit code counts.
      {0x0164, 0x0000, 0x0300, "Turbo runtime error 100 (Disk read error) at 0000:0300.\r\n"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Report(c.code, c.segment, c.offset), c.line) << c.code;
  }
}

TEST_F(ErrorReporterTest, ReportClearsErrorAndPutsSavedHandlerBack) {
  SavedExitHandler = FormerHandler;
  const std::string line = Report(0x0165, 0x0000, 0x0123);
  EXPECT_EQ(line, "Turbo runtime error 101 (Disk write error) at 0000:0123.\r\n");
  EXPECT_EQ(pc::ErrorAddress.segment, 0);
  EXPECT_EQ(pc::ErrorAddress.offset, 0);
  EXPECT_EQ(pc::ExitHandlerSlot, &FormerHandler);
  // The line shows the low byte, 65h = 101, but the exit code itself keeps its high byte.
  EXPECT_EQ(pc::ProcessExitCode, 0x0165);
}

// The code is 255 here, yet an address of 0000:0000 means that nothing is pending. The slot and
// the saved handler differ on purpose, so a handler put back by mistake would show.
TEST_F(ErrorReporterTest, NoPendingErrorWritesAndChangesNothing) {
  SavedExitHandler = FormerHandler;
  pc::ProcessExitCode = 255;
  pc::ErrorAddress = pc::FarAddress{0, 0};
  pc::ExitHandlerSlot = OtherHandler;
  StdoutCapture capture;
  ReportRunError();
  EXPECT_EQ(capture.Text(), "");
  EXPECT_EQ(pc::ProcessExitCode, 255);
  EXPECT_EQ(pc::ErrorAddress.segment, 0);
  EXPECT_EQ(pc::ErrorAddress.offset, 0);
  EXPECT_EQ(pc::ExitHandlerSlot, &OtherHandler);
  EXPECT_EQ(SavedExitHandler, &FormerHandler);
}

TEST_F(ErrorReporterTest, InstallKeepsFormerHandlerAndTakesTheSlot) {
  pc::ExitHandlerSlot = FormerHandler;
  InstallErrorReporter();
  EXPECT_EQ(SavedExitHandler, &FormerHandler);
  EXPECT_EQ(pc::ExitHandlerSlot, &ReportRunError);
}

// The byte goes to descriptor 1 itself: nothing is left in a buffer to flush.
TEST_F(ErrorReporterTest, EmitCharWritesStraightToDescriptorOne) {
  StdoutCapture capture;
  EmitChar('A');
  // A byte above 7Fh must go out as it is, as one byte.
  EmitChar(0x81);
  EmitText("xy:");
  EXPECT_EQ(capture.Text(), "A\x81xy:");
}

// Atomic because the handler can interrupt the test at any point between its own accesses.
std::atomic<int> Interruptions{0};
void CountInterruption(int) {
  Interruptions.fetch_add(1);
}

// A signal while the write is blocked must not lose the byte.
TEST_F(ErrorReporterTest, EmitCharRetriesAnInterruptedWrite) {
  struct sigaction action = {};
  struct sigaction former = {};
  action.sa_handler = CountInterruption;  // no SA_RESTART: the write returns EINTR
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &former), 0);

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // Fill the pipe so the next write blocks.
  fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK);
  std::size_t filled = 0;
  // Chunks fill the pipe quickly, but a small write that does not fit whole is refused, so single
  // bytes then take up what room is left.
  const char chunk[512] = {};
  for (ssize_t n; (n = write(pipe_fds[1], chunk, sizeof chunk)) > 0;)
    filled += static_cast<size_t>(n);
  while (write(pipe_fds[1], chunk, 1) == 1) ++filled;
  // Back to blocking, or EmitChar's write would fail with EAGAIN at once and there would be
  // nothing to interrupt.
  fcntl(pipe_fds[1], F_SETFL, 0);

  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  dup2(pipe_fds[1], STDOUT_FILENO);

  // The signal has to hit the thread that blocks in the write, so the reader aims it at this one.
  const pthread_t writer = pthread_self();
  std::string drained;
  std::thread reader([&] {
    // Nothing is drained until all ten signals are sent, so the write stays blocked for about 100
    // ms while they arrive.
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      pthread_kill(writer, SIGUSR1);
    }
    // Drains to end of file, so a lost byte fails the test instead of hanging it.
    char buf[4096];
    for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) {
      drained.append(buf, static_cast<size_t>(n));
    }
  });
  Interruptions = 0;
  EmitChar('Z');
  // The reader meets the end of the file once no write end is open. Descriptor 1 is one of them,
  // so it is put back, and the pipe's own end closed, before the join.
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(pipe_fds[1]);
  reader.join();
  close(pipe_fds[0]);
  // Comes after the join: a signal arriving under the default action would end the process.
  sigaction(SIGUSR1, &former, nullptr);

  EXPECT_GT(Interruptions.load(), 0);
  // Exactly one byte more than the filling: fewer means that 'Z' was lost, more that it was
  // written twice.
  ASSERT_EQ(drained.size(), filled + 1);
  EXPECT_EQ(drained.back(), 'Z');
}

// Through the platform's own exit sequence: a run-time error writes our line
// only and a halt nothing; the number is the exit status either way.
TEST_F(ErrorReporterTest, TheExitSequenceWritesOurLineOnlyAndEndsWithTheNumber) {
  struct Case {
    const char* name;
    void (*end)();
    int status;
    const char* out;
  };
  const Case cases[] = {
      {"run-time error",
       [] {
         pc::RunError(105, pc::FarAddress{0x0A1B, 0x00F0});
       },
       105, "Turbo runtime error 105 (File not open for output) at 0A1B:00F0.\r\n"},
      {"halt", [] { pc::Halt(255); }, 255, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ktest::TempDir dir;
    // Opened before the child is started, which inherits it; what the child writes can then be
    // read here after it has ended.
    const int file = open((dir.Str() + "/stdout").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    // The statement runs in a child process, so the exit and the changed descriptor 1 do not touch
    // this one. The slot is emptied first so that the reporter is the one handler in the chain.
    // The pattern "^$" demands that nothing went to standard error.
    EXPECT_EXIT(
        {
          dup2(file, STDOUT_FILENO);
          pc::ExitHandlerSlot = nullptr;
          InstallErrorReporter();
          c.end();
        },
        testing::ExitedWithCode(c.status), "^$");
    EXPECT_EQ(ReadAll(file), c.out);
    close(file);
  }
}

}  // namespace
