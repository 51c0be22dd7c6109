/*
 * Builds the options for each kind of run and drives a started one to its end. The builders are
 * layered: UploadRun adds a port to what KavendoRun gives, and FleetFromATmuxShell starts from
 * FleetRun. EndsNormally works on the running process and puts a dump of the screen into each
 * failure.
 */
#include "harness.h"

#include <optional>
#include <sstream>

namespace ktest {

PtyOptions KavendoRun(const TempDir& dir, std::vector<std::string> args) {
  PtyOptions options;
  options.program = KAVENDO_BINARY;
  options.args = std::move(args);
  options.env["KAVENDO_DRIVE_C"] = dir.Str();
  options.cwd = dir.Str();
  return options;
}

PtyOptions UploadRun(const TempDir& dir, const std::string& archive, const std::string& line_path) {
  PtyOptions options = KavendoRun(dir, {archive, "com2:"});
  options.env["KAVENDO_COM2"] = line_path;
  return options;
}

PtyOptions FleetRun(const TempDir& dir, const TmuxServer& tmux, std::vector<std::string> args) {
  PtyOptions options;
  options.program = KAVENDO_FLEET_BINARY;
  options.args = {"--socket", tmux.Socket()};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.env["KAVENDO_DRIVE_C"] = dir.Str();
  options.env["XDG_STATE_HOME"] = dir.Str() + "/state";
  options.env["TMUX"] = std::nullopt;
  options.cwd = dir.Str();
  return options;
}

PtyOptions FleetFromATmuxShell(const TempDir& dir, const TmuxServer& tmux,
                               const std::string& job_file) {
  PtyOptions shell = FleetRun(dir, tmux, {});
  shell.program = "/usr/bin/tmux";
  // Only FleetRun's environment and folder are kept. The sleep holds the session open after
  // kavendo-fleet ends, since tmux closes a session whose command has finished.
  shell.args = {"-L",
                tmux.Socket(),
                "new-session",
                "-s",
                "shell",
                std::string(KAVENDO_FLEET_BINARY) + " --socket " + tmux.Socket() + " " + job_file +
                    "; sleep 60"};
  return shell;
}

::testing::AssertionResult EndsNormally(PtyProcess& run, std::string_view info_top_row) {
  auto fail = [&](const std::string& what) {
    return ::testing::AssertionFailure() << what << "\n" << run.Screen().Dump();
  };
  // Each key goes out only once the screen it is meant for has been seen.
  if (!run.WaitFor(ShowsCompletion)) return fail("no completion screen");
  run.Send(" ");
  if (!run.WaitForText(2, 2, info_top_row)) {
    return fail("no info screen with \"" + std::string(info_top_row) + "\" on top");
  }
  run.Send("\x1b");
  const std::optional<ExitStatus> status = run.WaitExit();
  if (!status) return fail("still running after ESC");
  // All fields are compared, so death by signal 15, {false, 0, 15}, fails although its code is 0.
  if (*status != ExitStatus::Code(0)) {
    std::ostringstream got;
    got << *status;
    return fail("ended with " + got.str() + ", not exit status 0");
  }
  return ::testing::AssertionSuccess();
}

}  // namespace ktest
