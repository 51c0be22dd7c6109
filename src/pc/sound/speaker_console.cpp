// The speaker of a Linux virtual console, through KIOCSOUND.
#include <fcntl.h>
#include <glob.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "pc/sound/speaker_backends.h"

namespace pc {

namespace {

int ConsoleFd = -1;
constexpr unsigned long kTimerHz = 1193180;  // the PC's interval timer

// The console only passes its tones on to an input device that can sound them;
// without one (pcspkr not loaded) KIOCSOUND succeeds and nothing is heard.
bool SomeDeviceSoundsTones() {
  glob_t found{};
  bool tones = false;
  if (::glob("/sys/class/input/input*/capabilities/snd", 0, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc && !tones; ++i) {
      std::FILE* f = std::fopen(found.gl_pathv[i], "re");
      if (f == nullptr) continue;
      char bits[32] = {};
      if (std::fgets(bits, sizeof bits, f) != nullptr)
        tones = (std::strtoul(bits, nullptr, 16) & (1ul << SND_TONE)) != 0;
      std::fclose(f);
    }
  }
  ::globfree(&found);
  return tones;
}

}  // namespace

bool ConsoleBeeperOpen() {
  if (!SomeDeviceSoundsTones()) return false;
  // Only our own terminal, and only when it is a virtual console: a pseudo-terminal
  // has no speaker, and the speaker of a console we were not started on is not ours.
  const int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char keyboard_type = 0;
  if (::ioctl(fd, KDGKBTYPE, &keyboard_type) != 0 || ::ioctl(fd, KIOCSOUND, 0) != 0) {
    ::close(fd);
    return false;
  }
  ConsoleFd = fd;
  return true;
}

void ConsoleBeeperTone(unsigned hz) {
  if (ConsoleFd < 0) return;
  unsigned long count = 0;
  if (hz != 0) count = hz >= kTimerHz ? 1 : kTimerHz / hz;
  ::ioctl(ConsoleFd, KIOCSOUND, count);
}

void ConsoleBeeperClose() {
  if (ConsoleFd < 0) return;
  // The console keeps sounding after we are gone unless told otherwise.
  ::ioctl(ConsoleFd, KIOCSOUND, 0);
  ::close(ConsoleFd);
  ConsoleFd = -1;
}

}  // namespace pc
