// The console without a terminal, for tests that run the system's own code in
// this process and read the screen model. Started once per test binary.
#pragma once

#include <stdlib.h>

#include "pc/console.h"
#include "pc/settings.h"

namespace ktest {

inline void StartHeadlessConsole() {
  static const bool started = [] {
    ::setenv("KAVENDO_HEADLESS", "1", 1);
    pc::RereadSettings();
    pc::ConsoleStart();
    return true;
  }();
  (void)started;
}

}  // namespace ktest
