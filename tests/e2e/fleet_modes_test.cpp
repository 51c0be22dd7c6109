// kavendo-fleet's modes through the real binary: each takes its own options
// and refuses another's with the usage and status 2, before anything runs;
// --max's default and its 0 for any number.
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

std::size_t Count(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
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

// --max 0 lets every line run at once, with one warning past 256 lines; the
// default of 64 and a given limit say nothing. Without tmux on PATH the fleet
// ends after its checks (status 1), so that no 257 windows are made.
TEST_F(FleetCommandLineTest, MaxZeroWarnsOnceOfMoreThan256LinesAtOnce) {
  auto jobs = [&](int lines) {
    std::string text;
    for (int n = 0; n < lines; ++n) text += File("line" + std::to_string(n)) + " a.640\n";
    for (int n = 0; n < 3; ++n) text += File("line0") + " a.640\n";  // one line, no more
    return text;
  };
  struct Row {
    std::vector<std::string> max;
    int lines;
    bool warned;
  };
  const Row rows[] = {
      {{"--max", "0"}, 257, true},
      {{"--max", "0"}, 256, false},
      {{}, 257, false},
      {{"--max", "300"}, 257, false},
  };
  dir_.MakeDir("no-tmux");
  for (const Row& row : rows) {
    dir_.WriteFile("jobs.txt", jobs(row.lines));
    std::vector<std::string> args = row.max;
    args.push_back("jobs.txt");
    PtyOptions options = Fleet(args);
    options.env["PATH"] = File("no-tmux");
    PtyProcess run(options);
    const std::string line = ::testing::PrintToString(args) + " " + std::to_string(row.lines);
    EXPECT_EQ(run.WaitExit(), ExitStatus::Code(1)) << line;
    const std::string err = ReadWholeFile(File("stderr"));
    EXPECT_TRUE(Has(err, "tmux cannot be run")) << line << "\n" << err;
    EXPECT_EQ(Count(err, "warning: with --max 0 up to 257 uploads run at once"),
              row.warned ? 1u : 0u)
        << line << "\n"
        << err;
    EXPECT_EQ(Count(err, "warning"), row.warned ? 1u : 0u) << line << "\n" << err;
  }
}

// A fleet started without --max hands its scheduler the limit of 64; with
// --max 0, no limit.
TEST_F(FleetCommandLineTest, ALimitOf64UnlessGiven) {
  struct Row {
    const char* jobs;  // the job file, and so the session's name
    std::vector<std::string> max;
    const char* record;  // the state's record of it
  };
  const Row rows[] = {{"plain", {}, "\nmax\t64\n"}, {"any", {"--max", "0"}, "\nmax\t0\n"}};
  for (const Row& row : rows) {
    dir_.WriteFile(row.jobs, File("no-such-line") + " a.640\n");
    std::vector<std::string> args = {"--socket", tmux_.Socket(), "--detach"};
    args.insert(args.end(), row.max.begin(), row.max.end());
    args.push_back(row.jobs);
    PtyProcess run(Fleet(args));
    EXPECT_EQ(run.WaitExit(), ExitStatus::Code(0)) << ReadWholeFile(File("stderr"));
    std::string state;
    for (const auto& path : StateFiles())
      if (path.filename().string().starts_with(std::string("fleet-") + row.jobs + "-"))
        state = ReadWholeFile(path);
    EXPECT_TRUE(Has(state, row.record)) << row.jobs << ":\n" << state;
  }
}

}  // namespace
}  // namespace ktest
