// What can go wrong around a run, one row each: reads that stall, a terminal
// that takes no output, closed standard descriptors, control bytes in a port
// path, a line or a terminal lost mid-transfer, and each ending signal in each
// phase. Every row checks the exit status, the terminal's modes (and, where the
// terminal still reads, the cursor and pen), that the port can be opened again
// and that nothing but the protocol went out on the line. The test plays the
// device on a line of its own, so that it sees every byte sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace ktest {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kDle = 0x10;
constexpr char kDc2 = 0x12;
constexpr char kEsc = 0x1b;
// The run should react within a second; the test allows more, for a loaded
// machine, and prints what it measured.
constexpr milliseconds kReactionLimit{3000};

// One row's run: its folder, the line the test plays, the program.
struct Scene {
  TempDir dir;
  PtyPair line;
  std::string archive;  // what the archive holds, as far as it can be read
  int fifo = -1;        // the test's own end of a FIFO archive or info file
  std::optional<PtyProcess> run;
  std::optional<PlayedLine> played;

  ~Scene() {
    if (fifo >= 0) close(fifo);
  }
  std::string File(const std::string& name) const { return dir.Str() + "/" + name; }
  // A FIFO whose writer (the test) has given `bytes` and then keeps it open.
  void StalledFifo(const std::string& name, const std::string& bytes) {
    ASSERT_EQ(mkfifo(File(name).c_str(), 0600), 0);
    // Opened both ways, so that it never waits for a reader.
    fifo = open(File(name).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(write(fifo, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string Next() { return played->Next(*run); }
};

enum Checks : unsigned {
  kModesOnly = 0,
  kNoTerminal = 4,    // the terminal is gone: no modes to read back
  kCursorAndPen = 1,  // the terminal still reads, so the hand-back's bytes get there
  kPortAgain = 2,     // the line still exists afterwards
};

struct Fault {
  const char* name;
  void (*prepare)(Scene&, PtyOptions&);
  void (*reach)(Scene&);   // plays the line up to the moment of the fault
  void (*strike)(Scene&);  // the fault; timed from here
  // The screen that shows the run has reacted; null: its end.
  bool (*reacted)(const VtScreen&);
  void (*finish)(Scene&);  // what the operator does after the reaction; may be null
  ExitStatus status;
  unsigned checks;
  void (*also)(Scene&) = nullptr;  // a row's own checks
  friend void PrintTo(const Fault& f, std::ostream* out) { *out << f.name; }
};

// ---- preparing -------------------------------------------------------------

void PlainArchive(Scene& s, PtyOptions&) {
  s.archive = "abcdefgh\r\n\x04";
  s.dir.WriteFile("x.640", s.archive);
  s.dir.WriteFile("pelm/info/x.inf", NumberedLines("line", 1, 30));
}

// Started by a shell that ignores SIGHUP, as a job is: the run is not the
// session's leader, so a hang-up signals it nothing (the kernel signals the
// leader only), and the shell ends with the run's status.
void PlainArchiveUnderAShellIgnoringSighup(Scene& s, PtyOptions& options) {
  PlainArchive(s, options);
  std::vector<std::string> args = {"-c", "trap '' HUP; \"$@\"; status=$?; exit \"$status\"", "sh",
                                   options.program};
  args.insert(args.end(), options.args.begin(), options.args.end());
  options.program = "/bin/sh";
  options.args = std::move(args);
}

void StalledArchive(Scene& s, PtyOptions&) {
  s.archive = "N10\r\n";
  s.StalledFifo("x.640", s.archive);
}

void StalledInfoFile(Scene& s, PtyOptions&) {
  s.archive = "ab\x04";
  s.dir.WriteFile("x.640", s.archive);
  s.dir.MakeDir("pelm/info");
  s.StalledFifo("pelm/info/x.inf", "line01\r\n");
}

// Long enough that the transfer is still on when the terminal holds it.
void LongArchive(Scene& s, PtyOptions&) {
  for (int i = 0; i < 2000; ++i) s.archive += "0123456789abcdefghijklmnopqrstuvwxyz\r\n";
  s.archive += '\x04';
  s.dir.WriteFile("x.640", s.archive);
}

// The first read fails (EIO): a run-time error right after the start handshake.
void UnreadableArchive(Scene& s, PtyOptions&) {
  std::filesystem::create_symlink("/proc/self/mem", s.dir.Path() / "x.640");
}

// The archive `kArchive` makes, the program started without descriptors kFds.
template <void (*kArchive)(Scene&, PtyOptions&), int... kFds>
void ArchiveWithClosed(Scene& s, PtyOptions& options) {
  kArchive(s, options);
  options.closed_fds = {kFds...};
}

const char kControlPath[] = "/nonexistent/x\x1b]2;PWNED\a\x9b\nport";

void PortPathWithControls(Scene& s, PtyOptions& options) {
  PlainArchive(s, options);
  options.env["KAVENDO_COM2"] = kControlPath;
}

// ---- playing the line ------------------------------------------------------

void Nothing(Scene&) {}

void PlayHandshake(Scene& s) {
  ASSERT_EQ(s.Next(), std::string(1, kDle));
  s.played->Write(std::string(1, kDc2));
  ASSERT_EQ(s.Next(), std::string(1, kDc2));
}

void Echo(Scene& s, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::string c = s.Next();
    ASSERT_EQ(c, s.archive.substr(i, 1));
    s.played->Write(c);
  }
}

void InHandshake(Scene& s) {
  ASSERT_EQ(s.Next(), std::string(1, kDle));
}

// Two bytes echoed, the third held back.
void InTransfer(Scene& s) {
  PlayHandshake(s);
  Echo(s, 2);
  ASSERT_EQ(s.Next(), s.archive.substr(2, 1));
}

void InClosingHandshake(Scene& s) {
  PlayHandshake(s);
  Echo(s, s.archive.size());
  ASSERT_EQ(s.Next(), std::string(1, kDle));
}

void UpToInfo(Scene& s, const std::string& shown) {
  InClosingHandshake(s);
  s.played->Write(std::string(1, kEsc));
  ASSERT_EQ(s.Next(), std::string(1, kEsc));
  ASSERT_TRUE(s.run->WaitFor(ShowsCompletion)) << s.run->Screen().Dump();
  s.run->Send(" ");
  ASSERT_TRUE(s.run->WaitFor([&](const VtScreen& v) { return v.Contains(shown); }))
      << s.run->Screen().Dump();
}

void InInfoViewer(Scene& s) {
  UpToInfo(s, "line03");
}

// The FIFO's bytes echoed, then nothing more comes from it.
void AtStalledArchiveRead(Scene& s) {
  PlayHandshake(s);
  Echo(s, s.archive.size());
  ASSERT_EQ(s.played->Listen(*s.run, milliseconds(300)), "");
}

void AtStalledInfoRead(Scene& s) {
  UpToInfo(s, "line01");
}

// The terminal paused mid-transfer; the test echoes on until the program stops
// sending: it is held by the terminal, which takes none of its output.
void UntilHeldByTheTerminal(Scene& s) {
  InTransfer(s);
  s.run->PauseOutput(true);
  s.played->Write(s.archive.substr(2, 1));
  std::size_t echoed = 3;
  const auto deadline = Clock::now() + kDefaultTimeout;
  while (Clock::now() < deadline) {
    const std::string got = s.line.Read(milliseconds(500));
    if (got.empty()) break;
    s.line.Write(got);
    echoed += got.size();
  }
  ASSERT_LT(echoed, s.archive.size()) << "the paused terminal never held the program";
}

void HoldHandshake(Scene& s) {
  ASSERT_EQ(s.Next(), std::string(1, kDle));
}

// ---- faults ----------------------------------------------------------------

template <int kSig>
void Signal(Scene& s) {
  s.run->Kill(kSig);
}
void Key(Scene& s) {
  s.run->Send("k");
}
// The key, then the terminal goes on: its break is not lost meanwhile.
void KeyThenResume(Scene& s) {
  s.run->Send("k");
  std::this_thread::sleep_for(milliseconds(200));
  s.run->PauseOutput(false);
}
void EscKey(Scene& s) {
  s.run->Send("\x1b");
}
void AnswerDc2(Scene& s) {
  s.played->Write(std::string(1, kDc2));
}
// The device goes: the title says so at once, and the run waits on with its
// screen as it stands, as for a silent device, until the operator's key breaks it.
void LineClosesThenKey(Scene& s) {
  Watch(*s.run, milliseconds(100));
  const std::string before = s.run->Screen().Dump();
  s.line.CloseMaster();
  const std::string lost =
      "kavendo COM2: x.640 line lost: Input/output error \u2014 a key breaks the run";
  ASSERT_TRUE(s.run->WaitFor([&](const VtScreen&) {
    const std::vector<std::string> titles = TitlesIn(s.run->Output()).titles;
    return !titles.empty() && titles.back() == lost;
  })) << Joined(TitlesIn(s.run->Output()).titles);
  Watch(*s.run, milliseconds(200));
  EXPECT_EQ(s.run->Screen().Dump(), before);
  s.run->Send("k");
}
void TerminalCloses(Scene& s) {
  s.run->CloseTerminal();
}

bool ShowsBreak(const VtScreen& v) {
  return v.Contains(kBreakText);
}

void Space(Scene& s) {
  s.run->Send(" ");
}

// ---- checks ----------------------------------------------------------------

// What the system sent is the start of the protocol for its archive, and
// nothing follows it.
::testing::AssertionResult OnlyProtocol(const std::string& sent, const std::string& archive) {
  const std::string protocol = std::string{kDle, kDc2} + archive + std::string{kDle, kEsc};
  if (sent.size() <= protocol.size() && protocol.compare(0, sent.size(), sent) == 0)
    return ::testing::AssertionSuccess();
  std::string shown;
  for (unsigned char c : sent) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X ", c);
    shown += hex;
  }
  return ::testing::AssertionFailure() << "the line carried more than the protocol: " << shown;
}

::testing::AssertionResult PortOpensAgain(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ::testing::AssertionFailure() << path << " does not open again";
  int exclusive = 0;
  const bool free_of_exclusive = ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive == 0;
  const bool unlocked = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  if (!free_of_exclusive) return ::testing::AssertionFailure() << "the line is left exclusive";
  if (!unlocked) return ::testing::AssertionFailure() << "the line is still locked";
  return ::testing::AssertionSuccess();
}

// How the run log's line ends: `end="..." status=N`, and any field between.
std::string LoggedEnd(Scene& s) {
  const std::string log = ReadWholeFile(s.File("run.log"));
  const std::size_t end = log.rfind(" end=");
  if (end == std::string::npos) return "no end in the log: " + log;
  return log.substr(end + 1, log.find('\n', end) - end - 1);
}

void LogsTheLineLost(Scene& s) {
  EXPECT_EQ(LoggedEnd(s),
            "end=\"line lost\" reason=\"Input/output error\" transfer=broken status=1");
}

void SaysTheLineWasLost(Scene& s) {
  const std::string err = ReadWholeFile(s.File("stderr"));
  EXPECT_NE(err.find("kavendo: COM2 (" + s.line.SlavePath() + "): line lost"), std::string::npos)
      << err;
  LogsTheLineLost(s);
}

void LogsAHangUp(Scene& s) {
  EXPECT_EQ(LoggedEnd(s), "end=\"SIGHUP\" transfer=broken status=129");
}

void MessageShowsThePathEscaped(Scene& s) {
  const std::string err = ReadWholeFile(s.File("stderr"));
  EXPECT_NE(err.find("/nonexistent/x\\x1B]2;PWNED\\x07\\x9B\\x0Aport"), std::string::npos) << err;
  for (char raw : {'\x1b', '\a', '\x9b'}) EXPECT_EQ(err.find(raw), std::string::npos) << err;
  EXPECT_EQ(s.run->Output().find("PWNED"), std::string::npos) << "the path reached the terminal";
}

class FaultTable : public ::testing::TestWithParam<Fault> {};

TEST_P(FaultTable, EndsAsItShouldAndLeavesTerminalAndLineClean) {
  const Fault& fault = GetParam();
  Scene s;
  PtyOptions options = UploadRun(s.dir, "x.640", s.line.SlavePath());
  options.stdout_file = s.File("stdout");
  options.stderr_file = s.File("stderr");
  options.env["KAVENDO_LOG"] = s.File("run.log");
  fault.prepare(s, options);
  if (HasFatalFailure()) return;
  s.run.emplace(options);
  s.played.emplace(s.line);

  fault.reach(s);
  if (HasFatalFailure()) return;
  const auto struck = Clock::now();
  fault.strike(s);
  bool reacted = false;
  if (fault.reacted != nullptr) {
    reacted = s.run->WaitFor(fault.reacted);
  } else {
    // Without reading the terminal, which may be the very thing that is stuck.
    while (s.run->Running() && Clock::now() - struck < kDefaultTimeout)
      std::this_thread::sleep_for(milliseconds(2));
    reacted = !s.run->Running();
  }
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - struck);
  std::printf("[ reaction ] %s: %lld ms\n", fault.name, static_cast<long long>(took.count()));
  RecordProperty("reaction_ms", static_cast<int>(took.count()));
  ASSERT_TRUE(reacted) << s.run->Screen().Dump();
  EXPECT_LT(took, kReactionLimit);
  if (fault.finish != nullptr) fault.finish(s);

  const std::optional<ExitStatus> status = s.run->WaitExit();
  ASSERT_TRUE(status.has_value()) << s.run->Screen().Dump();
  EXPECT_EQ(*status, fault.status);
  if (fault.checks & kCursorAndPen) {
    EXPECT_TRUE(TerminalGivenBack(*s.run));
  } else if (!(fault.checks & kNoTerminal)) {
    EXPECT_EQ(DescribeModeDifference(s.run->InitialModes(), s.run->TerminalModes()), "");
  }
  EXPECT_TRUE(OnlyProtocol(s.line.Received(), s.archive));
  // Standard output and error are files here, or closed: the end's messages
  // never reach the terminal through a descriptor it borrowed (the title's own
  // words on a lost line are not that message).
  for (const char* message : {"untime error", "): line lost"})
    EXPECT_EQ(s.run->Output().find(message), std::string::npos) << message;
  if (fault.checks & kPortAgain) {
    EXPECT_TRUE(PortOpensAgain(s.line.SlavePath()));
  }
  if (fault.also != nullptr) fault.also(s);
}

constexpr unsigned kAll = kCursorAndPen | kPortAgain;

template <int kSig>
constexpr Fault SignalIn(const char* name, void (*reach)(Scene&)) {
  return {name, PlainArchive, reach, Signal<kSig>, nullptr, nullptr, ExitStatus::Signal(kSig),
          kAll};
}

const Fault kFaults[] = {
    // Reads that stall: a signal ends the run, a key is the operator's break
    // (archive) or stops the read where it stands (info file).
    {"StalledArchiveSigterm", StalledArchive, AtStalledArchiveRead, Signal<SIGTERM>, nullptr,
     nullptr, ExitStatus::Signal(SIGTERM), kAll},
    {"StalledArchiveSighup", StalledArchive, AtStalledArchiveRead, Signal<SIGHUP>, nullptr, nullptr,
     ExitStatus::Signal(SIGHUP), kAll},
    {"StalledArchiveKey", StalledArchive, AtStalledArchiveRead, Key, ShowsBreak, Space,
     ExitStatus::Code(1), kAll},
    {"StalledInfoSigterm", StalledInfoFile, AtStalledInfoRead, Signal<SIGTERM>, nullptr, nullptr,
     ExitStatus::Signal(SIGTERM), kAll},
    {"StalledInfoSighup", StalledInfoFile, AtStalledInfoRead, Signal<SIGHUP>, nullptr, nullptr,
     ExitStatus::Signal(SIGHUP), kAll},
    {"StalledInfoEsc", StalledInfoFile, AtStalledInfoRead, EscKey, ShowsClosingTextOnFullScreen,
     nullptr, ExitStatus::Code(0), kAll},
    // A terminal that takes no more output (paused): a signal still ends the
    // run, and the modes come back, though the cursor's bytes cannot get out.
    {"TerminalPausedSigterm", LongArchive, UntilHeldByTheTerminal, Signal<SIGTERM>, nullptr,
     nullptr, ExitStatus::Signal(SIGTERM), kPortAgain},
    {"TerminalPausedSighup", LongArchive, UntilHeldByTheTerminal, Signal<SIGHUP>, nullptr, nullptr,
     ExitStatus::Signal(SIGHUP), kPortAgain},
    // A key is taken once the terminal goes on: the break, not a lost key.
    {"TerminalPausedKey", LongArchive, UntilHeldByTheTerminal, KeyThenResume, ShowsBreak, Space,
     ExitStatus::Code(1), kAll},
    // Closed standard descriptors: the run-time error line and the lost line's
    // message go nowhere, and never onto the line.
    {"RunTimeErrorStdinClosed", ArchiveWithClosed<UnreadableArchive, 0>, HoldHandshake, AnswerDc2,
     nullptr, nullptr, ExitStatus::Code(100), kAll},
    {"RunTimeErrorStdoutClosed", ArchiveWithClosed<UnreadableArchive, 1>, HoldHandshake, AnswerDc2,
     nullptr, nullptr, ExitStatus::Code(100), kAll},
    {"RunTimeErrorStderrClosed", ArchiveWithClosed<UnreadableArchive, 2>, HoldHandshake, AnswerDc2,
     nullptr, nullptr, ExitStatus::Code(100), kAll},
    {"RunTimeErrorAllClosed", ArchiveWithClosed<UnreadableArchive, 0, 1, 2>, HoldHandshake,
     AnswerDc2, nullptr, nullptr, ExitStatus::Code(100), kAll},
    {"LostLine", PlainArchive, InTransfer, LineClosesThenKey, ShowsBreak, Space,
     ExitStatus::Code(1), kCursorAndPen, SaysTheLineWasLost},
    {"LostLineStdinClosed", ArchiveWithClosed<PlainArchive, 0>, InTransfer, LineClosesThenKey,
     ShowsBreak, Space, ExitStatus::Code(1), kCursorAndPen, SaysTheLineWasLost},
    {"LostLineStdoutClosed", ArchiveWithClosed<PlainArchive, 1>, InTransfer, LineClosesThenKey,
     ShowsBreak, Space, ExitStatus::Code(1), kCursorAndPen, SaysTheLineWasLost},
    {"LostLineStderrClosed", ArchiveWithClosed<PlainArchive, 2>, InTransfer, LineClosesThenKey,
     ShowsBreak, Space, ExitStatus::Code(1), kCursorAndPen, LogsTheLineLost},
    {"LostLineAllClosed", ArchiveWithClosed<PlainArchive, 0, 1, 2>, InTransfer, LineClosesThenKey,
     ShowsBreak, Space, ExitStatus::Code(1), kCursorAndPen, LogsTheLineLost},
    // Outside text in a message is shown escaped, never acted on.
    {"PortPathWithControlBytes", PortPathWithControls, Nothing, Nothing, nullptr, nullptr,
     ExitStatus::Code(1), kAll, MessageShowsThePathEscaped},
    // The terminal hangs up mid-transfer: the run ends as a hang-up signal ends
    // it, though the signal itself goes only to the session's leader.
    {"TerminalClosesMidTransfer", PlainArchive, InTransfer, TerminalCloses, nullptr, nullptr,
     ExitStatus::Signal(SIGHUP), kPortAgain | kNoTerminal, LogsAHangUp},
    {"TerminalClosesUnderAShellIgnoringSighup", PlainArchiveUnderAShellIgnoringSighup, InTransfer,
     TerminalCloses, nullptr, nullptr, ExitStatus::Code(128 + SIGHUP), kPortAgain | kNoTerminal,
     LogsAHangUp},
    // Each ending signal in each phase.
    SignalIn<SIGTERM>("SigtermInHandshake", InHandshake),
    SignalIn<SIGHUP>("SighupInHandshake", InHandshake),
    SignalIn<SIGINT>("SigintInHandshake", InHandshake),
    SignalIn<SIGQUIT>("SigquitInHandshake", InHandshake),
    SignalIn<SIGTERM>("SigtermInTransfer", InTransfer),
    SignalIn<SIGHUP>("SighupInTransfer", InTransfer),
    SignalIn<SIGINT>("SigintInTransfer", InTransfer),
    SignalIn<SIGQUIT>("SigquitInTransfer", InTransfer),
    SignalIn<SIGTERM>("SigtermInClosingHandshake", InClosingHandshake),
    SignalIn<SIGHUP>("SighupInClosingHandshake", InClosingHandshake),
    SignalIn<SIGINT>("SigintInClosingHandshake", InClosingHandshake),
    SignalIn<SIGQUIT>("SigquitInClosingHandshake", InClosingHandshake),
    SignalIn<SIGTERM>("SigtermInInfoViewer", InInfoViewer),
    SignalIn<SIGHUP>("SighupInInfoViewer", InInfoViewer),
    SignalIn<SIGINT>("SigintInInfoViewer", InInfoViewer),
    SignalIn<SIGQUIT>("SigquitInInfoViewer", InInfoViewer),
};

INSTANTIATE_TEST_SUITE_P(Faults, FaultTable, ::testing::ValuesIn(kFaults),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace ktest
