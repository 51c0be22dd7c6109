// The end-to-end harness in one include: run the program on a pseudo-terminal
// of its own, against the simulated device or a line the test plays, and read
// its screen back as a user would see it.
//
//   TempDir dir;                                  scratch folder (temp_files.h)
//   dir.WriteFile("x.640", "hello\r\n\x04");
//   DeviceProcess device(KAVENDO_DEVICE_BINARY);  the device (device_process.h)
//   PtyProcess run(UploadRun(dir, "x.640", device.LinePath()));   (pty_process.h)
//   ASSERT_TRUE(run.WaitFor(ShowsCompletion)) << run.Screen().Dump();
//   run.Send(" ");                                keys as a terminal sends them
//   EXPECT_EQ(run.WaitExit(), ExitStatus::Code(0));
//   EXPECT_TRUE(TerminalGivenBack(run));
//
// The pieces: vt_screen.h (a screen read through libvterm, PC colours),
// screen_expect.h (checks over any screen), kavendo_screens.h (the program's
// own screens and texts), banner_texts.h (the banners' wording), pty_pair.h (a
// bare pty, for a line the test plays), device_line.h (the device's transcript
// and a played line), exit_status.h (how a child ended), child_env.h (what a
// child starts with), open_watch.h (whether a file was opened). Every end's checks together:
// tests/e2e/every_end_test.cpp.
//
// In-process unit tests use headless_console.h (the console without a
// terminal), screen_model.h (its screen read back), scoped_env.h (environment
// set for one test), exit_messages.h (the lines left for the end of the run,
// taken by the test that makes them), pty_pair.h and temp_files.h; wav_capture.h reads the
// speaker's capture back, and case_name.h makes a table row's description the
// name of its test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "banner_texts.h"
#include "device_line.h"
#include "device_process.h"
#include "exit_status.h"
#include "kavendo_screens.h"
#include "open_watch.h"
#include "ordinary_user.h"
#include "pty_pair.h"
#include "pty_process.h"
#include "screen_expect.h"
#include "temp_files.h"
#include "tmux_server.h"
#include "vt_screen.h"

namespace ktest {

// The program with `args`, run from `dir` with drive C: there too, so that
// nothing outside it is read.
PtyOptions KavendoRun(const TempDir& dir, std::vector<std::string> args);

// `<archive> com2:` from `dir`, with COM2 at `line_path`.
PtyOptions UploadRun(const TempDir& dir, const std::string& archive, const std::string& line_path);

// kavendo-fleet with `args` from `dir`, on tmux server `tmux`: its state folder
// and drive C: in `dir`, outside any tmux the test itself may run in.
PtyOptions FleetRun(const TempDir& dir, const TmuxServer& tmux, std::vector<std::string> args);

// A client of `tmux` in session "shell", whose shell starts kavendo-fleet on
// that server with `job_file` (a plain name: it goes through the shell).
PtyOptions FleetFromATmuxShell(const TempDir& dir, const TmuxServer& tmux,
                               const std::string& job_file);

// An info file of three lines: the viewer scrolls the first two away, and the
// third, "info3", stays on the inner area's top row.
inline constexpr std::string_view kThreeLineInfoFile = "one\r\ntwo\r\ninfo3\r\n";

// From the completion screen to the normal end: Space, the info file up (its
// top row starting with `info_top_row`), ESC, and exit status 0.
::testing::AssertionResult EndsNormally(PtyProcess& run, std::string_view info_top_row = "info3");

}  // namespace ktest
