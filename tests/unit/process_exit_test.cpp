#include "pc/process/process_exit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace pc {
namespace {

template <int N>
void SayLetter() {
  const char letter = static_cast<char>('a' + N);
  ssize_t ignored = ::write(2, &letter, 1);
  (void)ignored;
}

template <int... N>
void RegisterLetters(std::integer_sequence<int, N...>) {
  (AtPlatformExit(SayLetter<N>), ...);
}

// Every device registers its own clean-up; none may be dropped however many
// there are, and the newest runs first.
TEST(ProcessExitTest, RunsEveryCleanupNewestFirst) {
  EXPECT_EXIT(
      {
        RegisterLetters(std::make_integer_sequence<int, 26>{});
        Halt(3);
      },
      testing::ExitedWithCode(3), "zyxwvutsrqponmlkjihgfedcba");
}

}  // namespace
}  // namespace pc
