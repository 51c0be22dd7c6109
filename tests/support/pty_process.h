// Runs a program on a pseudo-terminal of its own, as a user in a terminal
// would: the pty is its controlling terminal, its screen is read back through
// a VtScreen, and keystrokes are typed into it. The parent keeps the slave open
// so the terminal's modes can still be read after the program has ended.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_env.h"
#include "exit_status.h"
#include "vt_screen.h"

namespace ktest {

struct PtyOptions {
  std::string program;
  std::vector<std::string> args;
  // Added to or replacing the test's own environment; nullopt removes a
  // variable. TERM and KAVENDO_SOUND get defaults unless named here.
  EnvOverrides env;
  std::string cwd;  // empty: the test's own
  // When set, the program's standard output goes to this file instead of the
  // pty; the console still reaches the pty through /dev/tty.
  std::string stdout_file;
  // The same for standard error (the program's messages at its end).
  std::string stderr_file;
  // Standard descriptors (0 to 2) the program starts without, as a shell's
  // <&-, >&- and 2>&- leave them.
  std::vector<int> closed_fds;
  // When set, the program runs as this user and group with no supplementary
  // groups (a root test run of what an ordinary user is refused).
  struct User {
    uid_t uid;
    gid_t gid;
  };
  std::optional<User> run_as;
  // The terminal's output stopped from the start (see PauseOutput), so that
  // the program's first show holds it until the test lets the output go on.
  bool output_paused = false;
  int cols = 80;
  int rows = 25;
};

class PtyProcess {
 public:
  explicit PtyProcess(PtyOptions options);
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // Types bytes at the terminal ("\x03" is Ctrl-C, "\r" is Enter).
  void Send(std::string_view bytes);
  // Reads what the program writes for up to `timeout`, returning early once
  // nothing more has come for a short while.
  void Pump(std::chrono::milliseconds timeout = std::chrono::milliseconds(100));
  // Pumps until `done` holds for the screen; false on time-out or when the
  // program ended without it holding.
  bool WaitFor(const std::function<bool(const VtScreen&)>& done,
               std::chrono::milliseconds timeout = kDefaultTimeout);
  // Waits until row `row` holds `text` from column `col` on.
  bool WaitForText(int col, int row, std::string_view text,
                   std::chrono::milliseconds timeout = kDefaultTimeout);
  std::optional<ExitStatus> WaitExit(std::chrono::milliseconds timeout = kDefaultTimeout);
  bool Running();

  void Kill(int sig);
  // Closes the master side: the program's terminal hangs up under it, and its
  // reads and writes there fail from now on. The screen model stops here.
  void CloseTerminal();
  // Stops the terminal's output as Ctrl-S on a paused terminal does: the
  // program's writes there wait until it is started again.
  void PauseOutput(bool paused);
  // Resizes the terminal model, then the pty (the kernel sends SIGWINCH).
  // `before_signal` may scribble on the model in between.
  void Resize(int cols, int rows, const std::function<void(VtScreen&)>& before_signal = {});

  const VtScreen& Screen() const { return screen_; }
  VtScreen& Screen() { return screen_; }
  // Every byte the program wrote to the terminal so far.
  const std::string& Output() const { return output_; }
  pid_t Pid() const { return pid_; }
  // Where a running process stands: its state, the kernel function it waits
  // in and its system call (numbers, as /proc gives them).
  std::string Where() const;
  // The processor time the program used, user and system, once it has ended.
  std::chrono::microseconds CpuTime() const;

  // The pty's modes now, and as they were when the program started.
  termios TerminalModes() const;
  const termios& InitialModes() const { return initial_modes_; }

 private:
  // Reads what is there within `wait`; returns false when nothing came.
  bool ReadOnce(std::chrono::milliseconds wait);
  void Reply(std::string_view bytes);

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  struct rusage usage_ {};
  termios initial_modes_{};
  VtScreen screen_;
  std::string output_;
};

// Names the mode flags (ECHO, ICANON, ISIG, IXON, ...) that differ between two
// mode sets; "" when all four flag words match.
std::string DescribeModeDifference(const termios& expected, const termios& actual);

// The terminal handed back as the program found it: its modes as they were,
// the cursor shown, the pen's attributes reset, and no alternate screen used
// (so the last screen stays where the user sees it).
::testing::AssertionResult TerminalGivenBack(const PtyProcess& run);

// Reads the program's screen for the whole of `duration` (PtyProcess::Pump
// stops at the first quiet moment), so that a test can see nothing happen.
void Watch(PtyProcess& run, std::chrono::milliseconds duration);

// Alt+D as a terminal sends it. Its two-part keystroke ends in scan code 32,
// which a wait for Space takes as Space.
inline constexpr std::string_view kAltD =
    "\x1b"
    "d";
// Alt+] as a terminal sends it: its second half is scan code 27, which the info
// screen's wait for ESC takes as ESC.
inline constexpr std::string_view kAltRightBracket = "\x1b]";

}  // namespace ktest
