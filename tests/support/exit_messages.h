// The lines the system leaves for the operator at the end of a run
// (pc::DeferExitMessage), taken by an in-process test that makes them, so that
// none is left behind for a later test of the same process to find (a death
// test's child writes whatever it inherits).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pc/process/process_exit.h"

namespace ktest {

inline std::string TakeExitMessages() {
  ::testing::internal::CaptureStderr();
  pc::WriteDeferredMessages();
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace ktest
