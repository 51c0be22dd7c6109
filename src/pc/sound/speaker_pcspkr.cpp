// The PC speaker as an input device (the pcspkr driver), through SND_TONE events.
#include <fcntl.h>
#include <glob.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "pc/sound/speaker_backends.h"

namespace pc {

namespace {

int PcspkrFd = -1;

// The caller owns the descriptor returned. A device without SND_TONE among its sound bits is
// closed again here, so probing many devices leaves none open.
int OpenToneDevice(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  unsigned long sounds = 0;
  if (::ioctl(fd, EVIOCGBIT(EV_SND, sizeof sounds), &sounds) < 0 ||
      (sounds & (1ul << SND_TONE)) == 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int OpenFirstToneDevice(const char* pattern) {
  glob_t found{};
  int fd = -1;
  if (::glob(pattern, 0, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc && fd < 0; ++i)
      fd = OpenToneDevice(found.gl_pathv[i]);
  }
  ::globfree(&found);
  return fd;
}

}  // namespace

bool PcspkrOpen() {
  PcspkrFd = OpenFirstToneDevice("/dev/input/by-path/*pcspkr*");
  // The by-path name finds the speaker directly; failing that, event devices are opened in turn
  // until one reports SND_TONE.
  if (PcspkrFd < 0) PcspkrFd = OpenFirstToneDevice("/dev/input/event*");
  return PcspkrFd >= 0;
}

void PcspkrTone(unsigned hz) {
  if (PcspkrFd < 0) return;
  struct input_event event {};
  event.type = EV_SND;
  event.code = SND_TONE;
  // A higher pitch is lowered rather than refused: 40000 goes out as 32766, and 0 passes through
  // as the stop.
  event.value = static_cast<int>(std::min(hz, 32766u));  // the driver's top pitch
  [[maybe_unused]] ssize_t written = ::write(PcspkrFd, &event, sizeof event);
}

void PcspkrClose() {
  if (PcspkrFd < 0) return;
  // The stop event needs the descriptor, so it goes out before the close.
  PcspkrTone(0);
  ::close(PcspkrFd);
  PcspkrFd = -1;
}

}  // namespace pc
