#include "pc/process/raised_rights.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <cstdio>

namespace pc {

void RefuseRaisedRights(const char* program) {
  // The kernel's own word: it also covers capabilities and LSM transitions,
  // which comparing the real and effective ids would miss.
  if (getauxval(AT_SECURE) == 0) return;
  std::fprintf(stderr,
               "%s: started with more rights than its user's (set-user-ID, set-group-ID or "
               "capabilities); it runs only with the rights of the user who starts it\n",
               program);
  std::fflush(stderr);
  _exit(1);
}

}  // namespace pc
