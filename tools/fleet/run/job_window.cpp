#include "run/job_window.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "pc/text_escape.h"
#include "tmux/tmux.h"

namespace fleet {

std::string ThisProgram() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, static_cast<std::size_t>(n)) : "kavendo-fleet";
}

std::string JobTrace(const std::string& trace, std::size_t number) {
  const std::filesystem::path path(trace);
  const std::string job = ".job" + std::to_string(number);
  std::filesystem::path named = path.parent_path() / (path.stem().string() + job);
  named += path.extension();
  return named.string();
}

std::vector<std::string> JobWindowArgs(const Plan& plan, std::size_t index,
                                       const std::string& run_id) {
  const Job& job = plan.jobs[index];
  const std::string com = "KAVENDO_COM" + job.port.substr(3, 1);
  std::vector<std::string> args = {"-c", FormatLiteral(plan.folder), "-e", com + "=" + job.line};
  // A line given directly borrows a port: never under that port's own name.
  if (job.line == job.machine) args.insert(args.end(), {"-e", com + "_NAME="});
  args.insert(args.end(), {"-e", "KAVENDO_LOG=" + plan.log, "-e", "KAVENDO_RUN_ID=" + run_id});
  if (!plan.trace.empty())
    args.insert(args.end(), {"-e", "KAVENDO_TRACE=" + JobTrace(plan.trace, index + 1)});
  args.insert(args.end(),
              {ThisProgram(), "--in", plan.folder, plan.kavendo, job.archive, job.port});
  return args;
}

int RunInFolder(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("kavendo-fleet: --in takes a folder and a command\n", stderr);
    return 2;
  }
  if (chdir(argv[0]) != 0) {
    std::fprintf(stderr, "kavendo-fleet: the job's folder %s cannot be entered: %s\n",
                 pc::EscapedText(argv[0]).c_str(), std::strerror(errno));
    return kFolderNotEntered;
  }
  setenv("PWD", argv[0], 1);
  execv(argv[1], argv + 1);
  std::fprintf(stderr, "kavendo-fleet: %s cannot be run: %s\n", pc::EscapedText(argv[1]).c_str(),
               std::strerror(errno));
  return 127;
}

}  // namespace fleet
