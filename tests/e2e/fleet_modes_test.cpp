// kavendo-fleet's modes through the real binary: each takes its own options
// and refuses another's with the usage and status 2, before anything runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace ktest {
namespace {

bool Has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

class FleetCommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    if (!TmuxTestable(why_not)) GTEST_SKIP() << why_not;
  }

  std::string File(const std::string& name) const { return dir_.Str() + "/" + name; }

  // The fleet with exactly `args` (no --socket of its own: FleetRun's is
  // replaced), its standard output and error in files.
  PtyOptions Fleet(const std::vector<std::string>& args) {
    PtyOptions options = FleetRun(dir_, tmux_, {});
    options.args = args;
    options.stdout_file = File("stdout");
    options.stderr_file = File("stderr");
    return options;
  }

  // The state files the fleets of this test left.
  std::vector<std::filesystem::path> StateFiles() const {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path() / "state/kavendo", ec))
      if (entry.path().extension() == ".state") found.push_back(entry.path());
    return found;
  }

  TempDir dir_;
  TmuxServer tmux_;
};

// Each line mixes two modes: none is run, whichever would have been.
TEST_F(FleetCommandLineTest, AnOptionOfAnotherModeIsRefusedAndNothingRuns) {
  const std::string log = File("runs.log");
  dir_.WriteFile("runs.log",
                 "2026-12-22T10:04:05+01:00 archive=\"a.640\" device=\"/dev/x\" end=\"completed\" "
                 "transfer=\"completed\"\n");
  dir_.WriteFile("jobs.txt", File("no-such-line") + " a.640\n");
  const std::string socket = tmux_.Socket();
  struct Row {
    std::vector<std::string> args;
    const char* said;
  };
  const Row rows[] = {
      {{"--summary", log, "jobs.txt"}, "a job file is not run with --summary: jobs.txt"},
      {{"--max", "3", "--detach", "--summary", log}, "--max is an option of a job file's run"},
      {{"--socket", socket, "--attach", "S", "--summary", log}, "--attach and --summary are"},
      {{"--summary", log, "--overview", "/nonexistent"}, "--summary and --overview are"},
      {{"--socket", socket, "--summary", log},
       "--socket is an option of a job file's run and "
       "--attach, not of --summary"},
      {{"--socket", socket, "--since", "2026-12-01", "jobs.txt"}, "--since is an option of"},
      {{"--socket", socket, "--schedule", File("no.state"), "jobs.txt"}, "a job file is not run"},
      {{"--help", "jobs.txt"}, "a job file is not run with --help"},
  };
  for (const Row& row : rows) {
    const std::string line = ::testing::PrintToString(row.args);
    PtyProcess run(Fleet(row.args));
    EXPECT_EQ(run.WaitExit(), ExitStatus::Code(2)) << line;
    const std::string err = ReadWholeFile(File("stderr"));
    EXPECT_TRUE(err.starts_with(std::string("kavendo-fleet: ") + row.said)) << line << "\n" << err;
    EXPECT_TRUE(Has(err, "\nusage: kavendo-fleet ")) << line << "\n" << err;
    EXPECT_EQ(ReadWholeFile(File("stdout")), "") << line;
    EXPECT_EQ(run.Output(), "") << line;
    EXPECT_NE(tmux_.Run({"list-sessions"}).status, 0) << line;
    EXPECT_TRUE(StateFiles().empty()) << line;
  }
}

}  // namespace
}  // namespace ktest
