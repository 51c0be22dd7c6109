/*
 * Names the clashing hook on stderr, then aborts.
 */
#include "pc/hook_slot.h"

#include <cstdio>
#include <cstdlib>

namespace pc {

void HookSetTwice(const char* name) {
  std::fprintf(stderr, "kavendo: internal error: the %s hook is set twice\n", name);
  // Runs no atexit handlers.
  std::abort();
}

}  // namespace pc
