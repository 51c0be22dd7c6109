#include "pc/hook_slot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "pc/clock.h"
#include "pc/dos/dos_files.h"
#include "pc/line/line_messages.h"
#include "pc/line/line_wait.h"
#include "pc/sound/speaker.h"
#include "pc/uart/uart.h"

namespace pc {
namespace {

// Each hook's setter, given one of two hooks (1 or 2) or 0 for nullptr.
struct HookCase {
  const char* name;
  void (*set)(int which);
};

template <int N>
bool Delay(std::uint16_t) {
  return N == 1;
}
template <int N>
void Tone() {}
template <int N>
FileWait FileWaitOf(int) {
  return N == 1 ? FileWait::kKey : FileWait::kReadable;
}
template <int N>
void Speed(std::uint32_t, int) {}
template <int N>
void Sent(std::uint8_t, std::uint8_t) {}
template <int N>
void Taken(std::uint8_t) {}
template <int N>
void Lost(const std::string&) {}
template <int N>
void Show() {}

template <typename Hook>
Hook Pick(int which, Hook one, Hook two) {
  return which == 0 ? nullptr : which == 1 ? one : two;
}

const HookCase kHooks[] = {
    {"delay", [](int w) { SetDelayHook(Pick<DelayHook>(w, Delay<1>, Delay<2>)); }},
    {"tone start", [](int w) { SetToneStartHook(Pick<void (*)()>(w, Tone<1>, Tone<2>)); }},
    {"file wait",
     [](int w) { SetFileWaitHook(Pick<FileWaitHook>(w, FileWaitOf<1>, FileWaitOf<2>)); }},
    {"line speed", [](int w) { SetLineSpeedHook(Pick<LineSpeedHook>(w, Speed<1>, Speed<2>)); }},
    {"transmit",
     [](int w) {
       SetDataHooks(Pick<TransmitHook>(w, Sent<1>, Sent<2>),
                    Pick<ReceiveTakenHook>(w, Taken<1>, Taken<2>));
     }},
    {"line lost", [](int w) { SetLineLostHook(Pick<LineLostHook>(w, Lost<1>, Lost<2>)); }},
    {"line wait",
     [](int w) {
       LineWaitHooks hooks;
       hooks.show = Pick<void (*)()>(w, Show<1>, Show<2>);
       SetLineWaitHooks(hooks);
     }},
};

// A second setter would silently put the first out of work: it ends the
// process, naming the hook. nullptr clears a slot for the next. Each runs in a
// child of its own, since the console of an earlier test may have set them.
TEST(HookSlotDeathTest, AHookSetTwiceIsAFaultAndNullptrClearsIt) {
  for (const HookCase& c : kHooks) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(
        {
          c.set(0);
          c.set(1);
          c.set(2);
        },
        std::string("kavendo: internal error: the ") + c.name + " hook is set twice");
    EXPECT_EXIT(
        {
          c.set(0);
          c.set(1);
          c.set(0);
          c.set(2);
          c.set(0);
          std::exit(0);
        },
        testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace pc
