/*
 * Starts a program on a new pseudo-terminal and lets a test type to it and read its screen. The
 * constructor opens the pty, sets known modes, forks, and learns through a pipe whether the exec
 * worked. Nothing is read in the background: bytes move only when ReadOnce runs, which puts them
 * in both the raw log and the screen model, and every waiting function goes through it. The
 * program's end is recorded once in status_, which Running fills and the destructor consults.
 */
#include "pty_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "child_env.h"
#include "pty_pair.h"
#include "screen_expect.h"

namespace ktest {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A terminal as a shell leaves it for the program it starts: line editing,
// echo, signals and flow control all on.
termios CookedModes(int fd) {
  termios modes{};
  if (tcgetattr(fd, &modes) < 0) ThrowErrno("tcgetattr");
  modes.c_iflag |= ICRNL | IXON | BRKINT;
  modes.c_iflag &= ~static_cast<tcflag_t>(IXOFF | INLCR | IGNCR);
  modes.c_oflag |= OPOST | ONLCR;
  modes.c_lflag |= ECHO | ECHOE | ECHOK | ICANON | ISIG | IEXTEN;
  modes.c_cc[VINTR] = 0x03;
  modes.c_cc[VERASE] = 0x7f;
  if (tcsetattr(fd, TCSANOW, &modes) < 0) ThrowErrno("tcsetattr");
  // tcsetattr succeeds even if only some of the changes were made, so the modes are read back and
  // the real state becomes the baseline.
  if (tcgetattr(fd, &modes) < 0) ThrowErrno("tcgetattr");
  return modes;
}

// Empty when the file cannot be read, so Where needs no failure path for a process that has gone.
std::string FirstLineOf(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Clamped at 0 because the value ends up in poll, where a negative timeout means no limit. Part
// milliseconds are dropped: 0.6 ms left gives 0.
int MillisLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

PtyProcess::PtyProcess(PtyOptions options) : screen_(options.cols, options.rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(options.cols);
  size.ws_row = static_cast<unsigned short>(options.rows);
  const PtyFds fds = OpenPty(&size);
  master_ = fds.master;
  slave_ = fds.slave;
  initial_modes_ = CookedModes(slave_);
  // Stopped before the fork, so not even the program's first byte gets through.
  if (options.output_paused) PauseOutput(true);
  screen_.SetReplySink([this](std::string_view bytes) { Reply(bytes); });

  int out_fd = -1;
  if (!options.stdout_file.empty()) {
    // The child receives this through dup2, whose copy does not carry close-on-exec, so only the
    // standard descriptor survives the exec.
    out_fd = open(options.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_fd < 0) ThrowErrno("open " + options.stdout_file);
  }
  int err_fd = -1;
  if (!options.stderr_file.empty()) {
    err_fd = open(options.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err_fd < 0) ThrowErrno("open " + options.stderr_file);
  }

  // Everything the child needs is built before the fork.
  const ExecImage image(options.program, options.args, options.env);

  // A successful execve closes the write end and the parent reads end of file, 0 bytes. A failed
  // start sends errno, a whole int, instead.
  int exec_error[2];
  if (pipe2(exec_error, O_CLOEXEC) < 0) ThrowErrno("pipe2");

  pid_ = fork();
  if (pid_ < 0) ThrowErrno("fork");
  if (pid_ == 0) {
    // Only a session leader without a controlling terminal can acquire one, so setsid has to come
    // before TIOCSCTTY.
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(slave_, STDIN_FILENO);
    dup2(out_fd >= 0 ? out_fd : slave_, STDOUT_FILENO);
    dup2(err_fd >= 0 ? err_fd : slave_, STDERR_FILENO);
    // After the dup2 calls, which would otherwise open these descriptors again.
    for (int fd : options.closed_fds) close(fd);
    // Blocked and ignored signals are inherited through execve. The set is empty despite its name,
    // so nothing stays blocked, and the loop restores the default actions.
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGWINCH, SIGCHLD}) {
      signal(sig, SIG_DFL);
    }
    // The groups go first, since after setuid the process no longer has the right to change them.
    // The chain stops at the first failure and leaves its errno for the report below.
    const bool dropped =
        !options.run_as || (setgroups(0, nullptr) == 0 && setgid(options.run_as->gid) == 0 &&
                            setuid(options.run_as->uid) == 0);
    if (dropped && (options.cwd.empty() || chdir(options.cwd.c_str()) == 0)) {
      execve(image.Argv()[0], image.Argv(), image.Envp());
    }
    int err = errno;
    ssize_t ignored = write(exec_error[1], &err, sizeof err);
    (void)ignored;
    // Leaves without running the parent's exit handlers or flushing its copied stdio buffers a
    // second time.
    _exit(127);
  }

  // While the parent holds a write end of its own, the read below would never see end of file.
  close(exec_error[1]);
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
  int child_errno = 0;
  ssize_t got;
  do {
    got = read(exec_error[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  close(exec_error[0]);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    KillAndReap(pid_);
    pid_ = -1;
    errno = child_errno;
    ThrowErrno("cannot start " + options.program);
  }
  // Non-blocking, so that typing into a full terminal queue returns to Send instead of stalling
  // the test while the program waits for its output to be read.
  int flags = fcntl(master_, F_GETFL);
  fcntl(master_, F_SETFL, flags | O_NONBLOCK);
}

PtyProcess::~PtyProcess() {
  // Once reaped, the pid may belong to another process, so -1 is passed in its place.
  KillAndReap(status_ ? -1 : pid_);
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

void PtyProcess::Reply(std::string_view bytes) {
  Send(bytes);
}

void PtyProcess::Send(std::string_view bytes) {
  // The program is not reading: keep taking its output so neither side
  // blocks, then try again.
  WriteAll(master_, bytes, [this] { ReadOnce(milliseconds(10)); });
}

// False means only that nothing came in time, not that the program ended: the slave kept open here
// stops the pty from hanging up. Callers ask Running for that.
bool PtyProcess::ReadOnce(milliseconds wait) {
  if (master_ < 0) {
    // Hung up: nothing more to read, but a caller's wait still takes its time.
    std::this_thread::sleep_for(wait);
    return false;
  }
  pollfd pfd{master_, POLLIN, 0};
  int ready = poll(&pfd, 1, static_cast<int>(wait.count()));
  if (ready <= 0 || (pfd.revents & POLLIN) == 0) return false;
  char buffer[65536];
  ssize_t n = read(master_, buffer, sizeof buffer);
  if (n <= 0) return false;
  std::string_view chunk(buffer, static_cast<std::size_t>(n));
  output_.append(chunk);
  screen_.Feed(chunk);
  return true;
}

void PtyProcess::Pump(milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    int left = MillisLeft(deadline);
    // Each wait is at most 50 ms and the first silent one ends the call, so with the default 100
    // ms a quiet program costs about 50 ms.
    if (!ReadOnce(milliseconds(left < 50 ? left : 50))) return;
  }
}

bool PtyProcess::Running() {
  // The child can be reaped only once, so its status and usage are kept and later calls answer
  // from them.
  if (!status_) status_ = TryReap(pid_, &usage_);
  return !status_;
}

bool PtyProcess::WaitFor(const std::function<bool(const VtScreen&)>& done, milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // Tested before the deadline, so even a zero timeout judges the screen as it stands.
    if (done(screen_)) return true;
    if (Clock::now() >= deadline) return false;
    if (!ReadOnce(milliseconds(20)) && !Running()) {
      // Ended: whatever it wrote last is already on the screen.
      while (ReadOnce(milliseconds(50))) {
      }
      return done(screen_);
    }
  }
}

bool PtyProcess::WaitForText(int col, int row, std::string_view text, milliseconds timeout) {
  return WaitFor(
      [&](const VtScreen& s) {
        // rfind from position 0 can match only at the start, which makes this a prefix test. A row
        // below the model's last one is simply false.
        return row <= s.Rows() && s.RowText(row, col, s.Cols()).rfind(text, 0) == 0;
      },
      timeout);
}

std::chrono::microseconds PtyProcess::CpuTime() const {
  const auto micros = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  // Zero until Running or a wait has reaped the program, as usage_ is filled only then.
  return micros(usage_.ru_utime) + micros(usage_.ru_stime);
}

std::optional<ExitStatus> PtyProcess::WaitExit(milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Running()) {
    if (Clock::now() >= deadline) {
      // A run that does not end says where it stands, for the failure's record.
      std::fprintf(stderr, "pty process %d still running after %lld ms: %s\n%s\n", pid_,
                   static_cast<long long>(timeout.count()), Where().c_str(),
                   screen_.Dump().c_str());
      return std::nullopt;
    }
    // Reading goes on during the wait, because a program blocked on a full terminal would never
    // reach its exit.
    ReadOnce(milliseconds(20));
  }
  while (ReadOnce(milliseconds(50))) {
  }
  return status_;
}

std::string PtyProcess::Where() const {
  const std::string proc = "/proc/" + std::to_string(pid_);
  const std::string stat = FirstLineOf(proc + "/stat");
  // The command name may itself hold spaces and parentheses, so the last ')' is the one that ends
  // it. In "42 (a) b) S 1" that is position 8, and the state letter S stands at 10.
  const std::size_t name_end = stat.rfind(')');
  const std::string state = name_end != std::string::npos && name_end + 2 < stat.size()
                                ? stat.substr(name_end + 2, 1)
                                : "?";
  return "state " + state + ", waiting in " + FirstLineOf(proc + "/wchan") + ", system call " +
         FirstLineOf(proc + "/syscall");
}

void PtyProcess::Kill(int sig) {
  if (Running()) kill(pid_, sig);
}

void PtyProcess::CloseTerminal() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

void PtyProcess::PauseOutput(bool paused) {
  if (tcflow(slave_, paused ? TCOOFF : TCOON) != 0) ThrowErrno("tcflow");
}

void PtyProcess::Resize(int cols, int rows, const std::function<void(VtScreen&)>& before_signal) {
  // Take what the program wrote for the old size first.
  while (ReadOnce(milliseconds(50))) {
  }
  // What was drained above was laid out at the old size; everything read from here on is laid out
  // at the new one.
  screen_.Resize(cols, rows);
  if (before_signal) before_signal(screen_);
  winsize size{};
  size.ws_col = static_cast<unsigned short>(cols);
  size.ws_row = static_cast<unsigned short>(rows);
  // The kernel signals only a real change: setting the size the pty already has raises no
  // SIGWINCH.
  if (ioctl(master_, TIOCSWINSZ, &size) < 0) ThrowErrno("TIOCSWINSZ");
}

termios PtyProcess::TerminalModes() const {
  termios modes{};
  if (tcgetattr(slave_, &modes) < 0) ThrowErrno("tcgetattr");
  return modes;
}

std::string DescribeModeDifference(const termios& expected, const termios& actual) {
  struct Flag {
    const char* name;
    tcflag_t termios::*word;
    tcflag_t bit;
  };
  // Each bit is paired with its flag word because the same value recurs in different words: on
  // Linux ISIG and OPOST are both 1.
  static constexpr Flag kFlags[] = {
      {"ECHO", &termios::c_lflag, ECHO},   {"ICANON", &termios::c_lflag, ICANON},
      {"ISIG", &termios::c_lflag, ISIG},   {"IEXTEN", &termios::c_lflag, IEXTEN},
      {"IXON", &termios::c_iflag, IXON},   {"ICRNL", &termios::c_iflag, ICRNL},
      {"OPOST", &termios::c_oflag, OPOST},
  };
  std::string out;
  for (const Flag& flag : kFlags) {
    bool want = (expected.*flag.word & flag.bit) != 0;
    bool have = (actual.*flag.word & flag.bit) != 0;
    // Tells the actual state: ECHO expected on but found off adds "ECHO off, ".
    if (want != have) out += std::string(flag.name) + (have ? " on, " : " off, ");
  }
  if (expected.c_iflag != actual.c_iflag || expected.c_oflag != actual.c_oflag ||
      expected.c_lflag != actual.c_lflag || expected.c_cflag != actual.c_cflag) {
    // Callers take an empty string as equal, so a difference in an unlisted bit must still yield
    // some text.
    if (out.empty()) out = "other flag bits differ";
  }
  return out;
}

::testing::AssertionResult TerminalGivenBack(const PtyProcess& run) {
  // Judges only what has been read so far, so call it after WaitExit, which drains the last
  // output.
  const VtScreen& s = run.Screen();
  auto fail = [&](const std::string& what) {
    return ::testing::AssertionFailure() << what << "\n" << s.Dump();
  };
  const std::string modes = DescribeModeDifference(run.InitialModes(), run.TerminalModes());
  if (!modes.empty()) return fail("the terminal's modes differ: " + modes);
  if (!s.CursorVisible()) return fail("the cursor is still hidden");
  const Cell pen = s.Pen();
  if (pen.fg != kDefaultColour || pen.bg != kDefaultColour || pen.blink) {
    return fail("the pen is " + std::to_string(pen.fg) + " on " + std::to_string(pen.bg) +
                (pen.blink ? " blinking" : "") + ", not the terminal's default");
  }
  // Looks at the raw bytes, so a switch that was later undone still counts.
  if (UsesAlternateScreen(run.Output())) return fail("the alternate screen was used");
  return ::testing::AssertionSuccess();
}

void Watch(PtyProcess& run, milliseconds duration) {
  const auto deadline = Clock::now() + duration;
  while (Clock::now() < deadline) {
    run.Pump(std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
    if (!run.Running()) return;
    // Keeps the loop from spinning when less than a millisecond is left and Pump returns at once.
    std::this_thread::sleep_for(milliseconds(5));
  }
}

}  // namespace ktest
