/*
 * Compares the terminal's foreground process group with the process's own, and ends a run found in
 * the background with a record and a message.
 */
#include "pc/process/terminal_background.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "pc/process/process_exit.h"
#include "pc/record/run_record.h"

namespace pc {

bool InTerminalBackground() {
  const int fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // Asking for the foreground group is allowed from the background.
  const pid_t foreground = ::tcgetpgrp(fd);
  ::close(fd);
  // tcgetpgrp gives -1 when it fails, which counts as not being in the background.
  return foreground > 0 && foreground != ::getpgrp();
}

void EndStartedInBackground(std::string_view archive, std::string_view port) {
  ::signal(SIGTTOU, SIG_IGN);
  StartRunRecord();
  NoteRunNames(archive, port);
  NoteRunEnd(run_end::kBackground);
  DeferExitMessage("kavendo: started in the background of its terminal; run it in the foreground");
  Halt(1);
}

}  // namespace pc
