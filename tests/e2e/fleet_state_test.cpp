// kavendo-fleet's state as another user of the station meets it: a state
// folder anyone but the operator could change starts nothing, not even tmux;
// a state file of any content is summed up or refused with a status, never a
// signal; and each job's trace is a name of its own fleet's, made new.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace ktest {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

bool Has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Each test gets a folder and a tmux server of its own. Members go in reverse order of
// declaration, so the folder outlives the server object.
class FleetStateTest : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test's body from running at all, so the tests need no check
  // of their own for tmux.
  void SetUp() override {
    std::string why_not;
    if (!TmuxTestable(why_not)) GTEST_SKIP() << why_not;
  }

  // Pure joining: nothing is created or checked, so it also serves for names that must not exist,
  // such as no-tty, and for nested ones such as shared/xdg.
  std::string File(const std::string& name) const { return dir_.Str() + "/" + name; }

  // kavendo-fleet --summary `file`: its status, its standard error in `said`.
  ExitStatus Summary(const std::string& file, std::string& said) {
    PtyOptions options = FleetRun(dir_, tmux_, {});
    // Replaces the whole argument list, so whatever FleetRun put there is dropped and only the
    // environment and other settings it made remain.
    options.args = {"--summary", file};
    // Callers read summary-out themselves after the call. The name is the same for each call, so
    // it must be read before the next one.
    options.stdout_file = File("summary-out");
    options.stderr_file = File("summary-err");
    PtyProcess run(options);
    const std::optional<ExitStatus> status = run.WaitExit();
    said = ReadWholeFile(File("summary-err"));
    // A run that gave no exit status in time is reported as a signal, so a hang cannot pass for
    // one of the status codes the tests accept.
    return status.value_or(ExitStatus::Signal(0));
  }

  TempDir dir_;
  TmuxServer tmux_;
};

TEST_F(FleetStateTest, AFolderAnotherUserCouldChangeStartsNothing) {
  const std::optional<PtyOptions::User> other = OrdinaryUser();
  // Giving a folder to another user with chown takes root.
  if (!other || geteuid() != 0) GTEST_SKIP() << "needs root and an ordinary user";
  // A tmux that says it was run, on the PATH first.
  const std::string path = std::getenv("PATH");
  // The wrapper leaves its mark, then puts the original PATH back before exec. With bin still
  // first, the name tmux would find the wrapper again and loop.
  dir_.WriteFile("bin/tmux", "#!/bin/sh\ntouch '" + File("tmux-ran") + "'\nPATH='" + path +
                                 "' exec tmux \"$@\"\n");
  // A PATH search passes over a file that is not executable, and the real tmux would then run
  // without leaving the mark.
  chmod(File("bin/tmux").c_str(), 0755);
  dir_.WriteFile("jobs.txt", "COM2: a.640\n");
  // The target of the link in ALink. It must stay empty in every case, which shows that nothing
  // was written through the link.
  fs::create_directories(dir_.Path() / "private");
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string xdg;     // XDG_STATE_HOME
    std::string folder;  // the state folder refused
    const char* why;
  };
  const Case cases[] = {
      {"UnderAFolderOthersMayWrite",
       [&] {
         fs::create_directories(dir_.Path() / "shared");
         // The mode is set by chmod after creation because create_directories is subject to the
         // umask, which would usually take the write bits away.
         chmod(File("shared").c_str(), 0777);
       },
       File("shared/xdg"), File("shared/xdg/kavendo"), "which its group or others may write"},
      {"OwnedByAnother",
       [&] {
         fs::create_directories(dir_.Path() / "theirs/kavendo");
         // ASSERT_EQ returns from this lambda only: a failed chown marks the test failed, but the
         // loop still goes on to run the fleet.
         ASSERT_EQ(chown(File("theirs/kavendo").c_str(), other->uid, other->gid), 0);
       },
       File("theirs"), File("theirs/kavendo"), "owned by another user"},
      {"GroupWritable",
       [&] {
         fs::create_directories(dir_.Path() / "group/kavendo");
         chmod(File("group/kavendo").c_str(), 0775);
       },
       File("group"), File("group/kavendo"), "writable by its group or others (mode 0775)"},
      {"ALink",
       [&] {
         fs::create_directories(dir_.Path() / "linked");
         fs::create_directory_symlink(dir_.Path() / "private", dir_.Path() / "linked/kavendo");
       },
       File("linked"), File("linked/kavendo"), "a symbolic link, not followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    // Detached, so that a fleet wrongly started would return with a status instead of holding the
    // terminal until the wait ran out.
    PtyOptions options = FleetRun(dir_, tmux_, {"--detach", "jobs.txt"});
    options.env["XDG_STATE_HOME"] = c.xdg;
    options.env["KAVENDO_COM2"] = File("no-tty");
    options.env["PATH"] = File("bin") + ":" + path;
    options.stderr_file = File("stderr");
    PtyProcess run(options);
    EXPECT_EQ(run.WaitExit(), ExitStatus::Code(2));
    const std::string said = ReadWholeFile(File("stderr"));
    EXPECT_TRUE(said.starts_with("kavendo-fleet: state folder " + c.folder + ": ")) << said;
    EXPECT_TRUE(Has(said, c.why)) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    // The mark is never removed between cases, so the first case to fail here makes the later ones
    // fail too: look at the earliest trace.
    EXPECT_FALSE(fs::exists(File("tmux-ran"))) << "tmux was run";
    EXPECT_TRUE(fs::is_empty(dir_.Path() / "private")) << "nothing made through a link";
  }
  // The session would be named after the job file without its extension: jobs.txt gives jobs.
  EXPECT_FALSE(tmux_.HasSession("jobs"));
}

TEST_F(FleetStateTest, ASummaryOfAnyFileEndsWithAStatusNeverASignal) {
  // A state file as a fleet leaves it, for rows that break one record of it.
  const std::string good =
      "session\tnight\nsocket\t\njob_file\tjobs.txt\nfolder\t/tmp\nstem\tfleet-night\n"
      "log\t/nonexistent/runs.log\ntrace\t\nmax\t0\n"
      "job\t1\tCOM2:\ta.640\tCOM2:\t/dev/null\t/dev/null\n"
      "fleet\tended\t0\t\t0\t0\t0\n"
      "run\t0\tended\t1-aa\t@1\t1\t1\t\tgone\t\n";
  ASSERT_FALSE(Has(good, "\n\n"));
  struct Case {
    const char* name;
    std::string text;
    const char* said;  // standard error's line after the file's name; "" for any status
  };
  // 99999999999 is beyond a 32-bit int. Job 0 is the only job, so run 7 is out of range and the
  // message gives 0 to 0. The cut at "fleet" and a tab misses the stem's fleet-night, which has a
  // dash there, and so drops just the last two records.
  const Case cases[] = {
      {"MaxNotANumber", "max\tx\n", ""},
      {"MaxTooBig", "max\t99999999999\n", ""},
      {"StateMaxNotANumber", "session\tnight\nmax\tx\n", ":2: max: a number of jobs at once"},
      {"StateMaxTooBig", good + "max\t99999999999\n", ":12: max: a number of jobs at once"},
      {"JobNotANumber", good + "job\tx\tm\ta\tCOM2:\tl\tk\n", ":12: a job's line number"},
      {"RunOutOfRange", good + "run\t7\tended\tx\t@1\t1\t0\t\t\t\n", ":12: a run of job 0 to 0"},
      {"PidTooBig", good + "fleet\tended\t99999999999\t\t0\t0\t0\n", ":12: the scheduler's"},
      {"NoFleetRecord", good.substr(0, good.find("fleet\t")), ": no fleet record"},
      {"Tabs", "\t\t\t\n\t\n", ""},
      {"Binary", std::string("\0\xff\x1b[2J\n\\", 7), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.WriteFile("f.state", c.text);
    std::string said;
    const ExitStatus status = Summary(File("f.state"), said);
    if (*c.said != '\0') {
      EXPECT_EQ(status, ExitStatus::Code(2)) << said;
      EXPECT_TRUE(said.starts_with("kavendo-fleet: " + File("f.state") + c.said)) << said;
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    } else {
      EXPECT_TRUE(status == ExitStatus::Code(0) || status == ExitStatus::Code(1) ||
                  status == ExitStatus::Code(2))
          << said;
    }
  }
  // The unbroken file is the control: it is read without complaint, so the refusals above come
  // from the record each row added. Its status is 1 because its one run did not complete.
  dir_.WriteFile("f.state", good);
  std::string said;
  EXPECT_EQ(Summary(File("f.state"), said), ExitStatus::Code(1)) << "a job that failed";
  EXPECT_EQ(said, "");
  EXPECT_TRUE(Has(ReadWholeFile(File("summary-out")), "gone"))
      << ReadWholeFile(File("summary-out"));
}

// The stem a fleet of `job_file` started at `when` takes when nothing has it.
std::string StemAt(const std::string& session, std::time_t when) {
  std::tm local{};
  // Local time, so the names match only while this process and the fleet share a time zone.
  localtime_r(&when, &local);
  // The format yields 15 characters, eight digits, a dash and six digits, and a terminating null.
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return "fleet-" + session + "-" + text;
}

TEST_F(FleetStateTest, ATraceNameAlreadyTakenFailsThatJobAlone) {
  // Kept whole to compare with what the device received; the closing byte is EOT, the end of the
  // archive.
  const std::string b = NumberedLines("beta", 1, 4) + "\x04";
  dir_.WriteFile("a.640", NumberedLines("alpha", 1, 4) + "\x04");
  dir_.WriteFile("b.640", b);
  dir_.WriteFile("pelm/info/a.inf", kThreeLineInfoFile);
  dir_.WriteFile("pelm/info/b.inf", kThreeLineInfoFile);
  DeviceProcess device(KAVENDO_DEVICE_BINARY, {"--output", File("received")});
  // Both on one line: job 2 starts only once job 1 has ended.
  dir_.WriteFile("t.jobs", device.LinePath() + " a.640\n" + device.LinePath() + " b.640\n");
  // Job 1's trace, whichever second the fleet starts in, is another's file.
  const std::time_t now = std::time(nullptr);
  // The stem holds the fleet's starting second, unknown until it runs, so 22 names are taken, from
  // one second before now to 20 after. A fleet starting later than that would find its name free.
  for (std::time_t t = now - 1; t <= now + 20; ++t)
    dir_.WriteFile("trace." + StemAt("t", t) + ".job1.txt", "planted\n");

  PtyOptions options = FleetRun(dir_, tmux_, {"--detach", "t.jobs"});
  options.env["KAVENDO_LOG"] = File("runs.log");
  // Each job's name is made from this one by putting the stem and job number before the extension:
  // trace.txt becomes trace.STEM.job1.txt.
  options.env["KAVENDO_TRACE"] = "trace.txt";
  options.stdout_file = File("stdout");
  PtyProcess run(options);
  ASSERT_EQ(run.WaitExit(), ExitStatus::Code(0)) << ReadWholeFile(File("stdout"));

  // Job 2 answered as the operator would until the overview says all ended.
  std::map<std::string, std::string> answered;
  ASSERT_TRUE(tmux_.AnswerJobsToTheEnd("t", answered, seconds(30))) << tmux_.Capture("=t:0");

  std::string state;
  // Read while the overview is still open, since the state file is removed once a fleet is done
  // with.
  for (const fs::directory_entry& e : fs::directory_iterator(dir_.Path() / "state/kavendo"))
    if (e.path().extension() == ".state") state = e.path().string();
  ASSERT_FALSE(state.empty());
  // The state file's name tells which of the possible seconds the fleet really took.
  const std::string stem = fs::path(state).stem().string();
  std::string said;
  EXPECT_EQ(Summary(state, said), ExitStatus::Code(1)) << said;
  const std::string summary = ReadWholeFile(File("summary-out"));
  EXPECT_TRUE(Has(summary, "trace " + File("trace." + stem + ".job1.txt") + ": the name is taken"))
      << summary;
  EXPECT_TRUE(Has(summary, "completed")) << summary;
  // The device writes what it receives to one file, so equality with b also rules out any bytes
  // from job 1.
  EXPECT_EQ(ReadWholeFile(File("received")), b) << "job 2 ran, job 1 did not";
  EXPECT_GT(fs::file_size(File("trace." + stem + ".job2.txt")), 0u);
  // All the planted files are checked, not just the one met, so neither an overwrite nor an append
  // goes unseen.
  for (std::time_t t = now - 1; t <= now + 20; ++t)
    EXPECT_EQ(ReadWholeFile(File("trace." + StemAt("t", t) + ".job1.txt")), "planted\n");
  // Sent last, because q ends the overview and with it the fleet's session.
  tmux_.Keys("=t:0", {"q"});
}

}  // namespace
}  // namespace ktest
