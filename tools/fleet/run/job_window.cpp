/*
 * Both ends of a job window are here: composing the tmux arguments on the owner's side, and the
 * process those arguments start in the window. RunInFolder takes apart the tail that JobWindowArgs
 * puts together, so the order of words in the two must change together. ClaimJobTrace goes before
 * the run's start, and one function names the trace for both the claim and the run's environment.
 * In the window, the run's pid is shared with the signal handler.
 */
#include "run/job_window.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "pc/process/child_process.h"
#include "pc/text_escape.h"
#include "run/report_socket.h"
#include "tmux/tmux.h"

namespace fleet {

std::string ThisProgram() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  // readlink adds no terminating zero, so the length it returns bounds the string.
  return n > 0 ? std::string(self, static_cast<std::size_t>(n)) : "kavendo-fleet";
}

const std::string& KavendoProgram() {
  static const std::string found = [] {
    namespace fs = std::filesystem;
    const fs::path beside = fs::path(ThisProgram()).parent_path() / "kavendo";
    // The bare fallback name has no parent folder, which would leave a relative "kavendo" looked
    // up in the current folder; such a path goes on to PATH instead.
    if (beside.is_absolute() && access(beside.c_str(), X_OK) == 0) return beside.string();
    return pc::FindOnPath("kavendo");
  }();
  return found;
}

std::string JobTrace(const std::string& trace, const std::string& stem, std::size_t number) {
  const std::filesystem::path path(trace);
  const std::string job = "." + stem + ".job" + std::to_string(number);
  std::filesystem::path named = path.parent_path() / (path.stem().string() + job);
  // Appended, not replaced: in "t.STEM.job3" the ".job3" would itself count as the extension and
  // be lost.
  named += path.extension();
  return named.string();
}

std::string ClaimJobTrace(const Plan& plan, std::size_t index) {
  if (plan.trace.empty()) return {};
  const std::string trace = JobTrace(plan.trace, plan.stem, index + 1);
  const int fd = open(trace.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    // Only the name is claimed; the empty file stays for the run.
    close(fd);
    return {};
  }
  return "trace " + pc::EscapedText(trace) +
         (errno == EEXIST ? ": the name is taken" : std::string(": ") + std::strerror(errno));
}

std::vector<std::string> JobWindowArgs(const Plan& plan, std::size_t index,
                                       const std::string& run_id, const std::string& kavendo,
                                       const std::string& socket) {
  const Job& job = plan.jobs[index];
  // One character after the first three: "COM2" gives KAVENDO_COM2. A port shorter than three
  // characters makes substr throw.
  const std::string com = "KAVENDO_COM" + job.port.substr(3, 1);
  std::vector<std::string> args = {"-c", FormatLiteral(plan.folder), "-e", com + "=" + job.line};
  // A line given directly borrows a port: never under that port's own name.
  if (job.line == job.machine) args.insert(args.end(), {"-e", com + "_NAME="});
  args.insert(args.end(), {"-e", "KAVENDO_LOG=" + plan.log, "-e", "KAVENDO_RUN_ID=" + run_id});
  if (!plan.trace.empty()) {
    args.insert(args.end(), {"-e", "KAVENDO_TRACE=" + JobTrace(plan.trace, plan.stem, index + 1)});
  }
  // The folder goes plain here, for chdir, while -c above takes a tmux format.
  args.insert(args.end(), {ThisProgram(), "--in", plan.folder, "--report", socket, run_id, kavendo,
                           job.archive, job.port});
  return args;
}

namespace {

volatile sig_atomic_t run_pid = 0;

// A stop asked of the window's first process is the run's.
void PassOn(int sig) {
  // Before the fork the pid is 0, and kill would then signal this whole process group.
  if (run_pid > 0) kill(run_pid, sig);
}

void Report(const pc::UniqueFd& owner, const std::string& run_id, const std::string& how) {
  if (owner) SendText(owner.Get(), "end " + run_id + " " + how + "\n");
}

}  // namespace

int RunInFolder(int argc, char** argv) {
  std::string socket, run_id;
  if (argc >= 4 && std::strcmp(argv[1], "--report") == 0) {
    socket = argv[2];
    run_id = argv[3];
    // F --report S ID K A P (argc 7) becomes F K A P (argc 4): the folder is copied over the run
    // id, already saved, and the start moves up three.
    argv[3] = argv[0];
    argv += 3;
    argc -= 3;
  }
  if (argc < 2) {
    std::fputs("kavendo-fleet: --in takes a folder and a command\n", stderr);
    return 2;
  }
  // The owner learns of the run's end from here, the moment it comes; with no
  // owner left the run goes on and logs as ever.
  const pc::UniqueFd owner = socket.empty() ? pc::UniqueFd() : ConnectTo(socket);
  if (chdir(argv[0]) != 0) {
    std::fprintf(stderr, "kavendo-fleet: the job's folder %s cannot be entered: %s\n",
                 pc::EscapedText(argv[0]).c_str(), std::strerror(errno));
    Report(owner, run_id, "folder");
    return kFolderNotEntered;
  }
  setenv("PWD", argv[0], 1);
  const pid_t child = fork();
  if (child == 0) {
    execv(argv[1], argv + 1);
    std::fprintf(stderr, "kavendo-fleet: %s cannot be run: %s\n", pc::EscapedText(argv[1]).c_str(),
                 std::strerror(errno));
    // _exit keeps the child from flushing stdio buffers or running exit handlers copied from the
    // parent.
    _exit(127);
  }
  if (child < 0) {
    std::fprintf(stderr, "kavendo-fleet: %s cannot be started: %s\n",
                 pc::EscapedText(argv[1]).c_str(), std::strerror(errno));
    Report(owner, run_id, "exit 127");
    return 127;
  }
  // Signals are set only after the fork: ignored ones stay ignored across exec, and the run would
  // be deaf to them.
  run_pid = child;
  // The terminal's signals reach the run itself (it is in the foreground
  // group with this process); this one stays to tell how it ended.
  for (const int sig : {SIGHUP, SIGINT, SIGQUIT}) signal(sig, SIG_IGN);
  struct sigaction pass {};
  pass.sa_handler = PassOn;
  sigaction(SIGTERM, &pass, nullptr);
  int status = 0;
  // A SIGTERM passed on interrupts the wait, which then resumes until the run has ended.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    // Told before the raise below, which normally ends this process.
    Report(owner, run_id, "signal " + std::to_string(sig));
    // The window's own end says the same as the run's.
    signal(sig, SIG_DFL);
    raise(sig);
    return 128 + sig;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  Report(owner, run_id, "exit " + std::to_string(code));
  return code;
}

}  // namespace fleet
