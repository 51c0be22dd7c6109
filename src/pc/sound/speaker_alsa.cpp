// Tones as samples on an ALSA PCM device. The device is opened without waiting,
// so a missing sound card fails at once, and alsa-lib's own complaints are kept
// off the screen.
#include <algorithm>
#include <cstdint>

#include "pc/clock.h"
#include "pc/sound/speaker_backends.h"

#if KAVENDO_HAVE_ALSA
#include <alsa/asoundlib.h>

namespace pc {

namespace {

snd_pcm_t* Pcm = nullptr;
unsigned PcmRate = 48000;
std::int64_t BufferMicros = 0;
// When the last sample queued so far will have been heard (NowMicros).
std::int64_t HeardUntilMicros = 0;

constexpr unsigned kLatencyUs = 50000;

extern "C" void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

bool Configure(unsigned rate) {
  if (snd_pcm_set_params(Pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, rate, 1,
                         kLatencyUs) < 0)
    return false;
  // Start on the first sample, not once the buffer is full: a chime shorter
  // than the buffer must not wait for the next one.
  snd_pcm_sw_params_t* software = nullptr;
  snd_pcm_sw_params_alloca(&software);
  if (snd_pcm_sw_params_current(Pcm, software) < 0 ||
      snd_pcm_sw_params_set_start_threshold(Pcm, software, 1) < 0 ||
      snd_pcm_sw_params(Pcm, software) < 0)
    return false;
  snd_pcm_uframes_t buffer = 0;
  snd_pcm_uframes_t period = 0;
  if (snd_pcm_get_params(Pcm, &buffer, &period) < 0) return false;
  PcmRate = rate;
  BufferMicros = static_cast<std::int64_t>(std::uint64_t{buffer} * 1000000u / rate);
  return true;
}

}  // namespace

bool AlsaOpen(const char* device) {
  snd_lib_error_set_handler(IgnoreAlsaError);
  if (snd_pcm_open(&Pcm, device, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
    Pcm = nullptr;
    return false;
  }
  // Opened without waiting; from here on a full buffer is how a tone takes its time.
  if (snd_pcm_nonblock(Pcm, 0) < 0 || !(Configure(48000) || Configure(44100))) {
    snd_pcm_close(Pcm);
    Pcm = nullptr;
    return false;
  }
  HeardUntilMicros = 0;
  return true;
}

unsigned AlsaRate() {
  return PcmRate;
}

bool AlsaPlay(const std::int16_t* samples, std::size_t count) {
  if (Pcm == nullptr) return false;
  HeardUntilMicros = std::max(NowMicros(), HeardUntilMicros) +
                     static_cast<std::int64_t>(std::uint64_t{count} * 1000000u / PcmRate);
  std::size_t done = 0;
  int failures = 0;
  while (done < count) {
    const snd_pcm_sframes_t n = snd_pcm_writei(Pcm, samples + done, count - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      failures = 0;
      continue;
    }
    // An underrun after a quiet spell is normal; anything that will not recover is not.
    if (++failures > 3 || snd_pcm_recover(Pcm, static_cast<int>(n), 1) < 0) return false;
  }
  // A device that takes samples faster than it plays them must not let the
  // program run ahead of the sound by more than a buffer.
  if (HeardUntilMicros > BufferMicros) SpeakerSleepUntil(HeardUntilMicros - BufferMicros);
  return true;
}

void AlsaClose() {
  if (Pcm == nullptr) return;
  snd_pcm_drain(Pcm);
  snd_pcm_close(Pcm);
  Pcm = nullptr;
}

}  // namespace pc

#else

namespace pc {

bool AlsaOpen(const char*) {
  return false;
}
unsigned AlsaRate() {
  return kWavRate;
}
bool AlsaPlay(const std::int16_t*, std::size_t) {
  return false;
}
void AlsaClose() {}

}  // namespace pc

#endif
