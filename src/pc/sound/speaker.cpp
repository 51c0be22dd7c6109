#include "pc/sound/speaker.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "pc/clock.h"
#include "pc/hook_slot.h"
#include "pc/process/process_exit.h"
#include "pc/process/signals.h"
#include "pc/settings.h"
#include "pc/sound/speaker_backends.h"
#include "pc/text_escape.h"

namespace pc {

namespace {

enum class Way { Unchosen, Silent, ConsoleBeeper, Pcspkr, Alsa, Wav };

Way ChosenWay = Way::Unchosen;
bool Sounding = false;
void (*ToneStartHook)() = nullptr;
unsigned ToneHz = 0;

// Several holds of one tone add up to exactly ms * rate / 1000 samples.
std::uint64_t ToneHeldMs = 0;
std::uint64_t ToneFramesWritten = 0;
// Position in the square wave, in 1/rate of a period; carried on so a hold
// or a change of pitch never clicks.
std::uint64_t WavePhase = 0;

bool ExitCleanupRegistered = false;

// A quarter of full scale: a square wave is loud.
constexpr std::int16_t kAmplitude = 8000;

Way OpenSpeakerHardware() {
  if (ConsoleBeeperOpen()) return Way::ConsoleBeeper;
  if (PcspkrOpen()) return Way::Pcspkr;
  return Way::Silent;
}

Way OpenChosenWay() {
  const SoundChoice& choice = TheSettings().sound;
  switch (choice.way) {
    case SoundChoice::Way::Auto: {
      Way way = OpenSpeakerHardware();
      if (way != Way::Silent) return way;
      return AlsaOpen("default") ? Way::Alsa : Way::Silent;
    }
    case SoundChoice::Way::Speaker:
      return OpenSpeakerHardware();
    case SoundChoice::Way::Alsa:
      if (!kAlsaBuiltIn) {
        // Asked for by name, so the operator hears of it; auto just moves on.
        DeferExitMessage("kavendo: KAVENDO_SOUND asks for ALSA (" + EscapedText(choice.target) +
                         "), which is not built into this kavendo; the chimes were silent");
        return Way::Silent;
      }
      return AlsaOpen(choice.target.c_str()) ? Way::Alsa : Way::Silent;
    case SoundChoice::Way::Wav:
      return WavOpen(choice.target.c_str()) ? Way::Wav : Way::Silent;
    case SoundChoice::Way::Off:
      break;
  }
  return Way::Silent;
}

void CloseAtExit() {
  ExitCleanupRegistered = false;
  SpeakerClose();
}

void ChooseWay() {
  ChosenWay = OpenChosenWay();
  if (!ExitCleanupRegistered) {
    ExitCleanupRegistered = true;
    AtPlatformExit(CloseAtExit);
  }
}

void CloseWay() {
  switch (ChosenWay) {
    case Way::ConsoleBeeper:
      ConsoleBeeperClose();
      break;
    case Way::Pcspkr:
      PcspkrClose();
      break;
    case Way::Alsa:
      AlsaClose();
      break;
    case Way::Wav:
      WavClose();
      break;
    case Way::Unchosen:
    case Way::Silent:
      break;
  }
}

// The samples of the current tone due after another ms of holding it. A device
// that fails on the way is closed and the rest of the run is silent.
void WriteToneSamples(unsigned ms) {
  const std::uint64_t rate = ChosenWay == Way::Alsa ? AlsaRate() : kWavRate;
  ToneHeldMs += ms;
  const std::uint64_t due = ToneHeldMs * rate / 1000;
  std::int16_t chunk[1024];
  while (ToneFramesWritten < due) {
    const std::size_t count = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::size(chunk), due - ToneFramesWritten));
    for (std::size_t i = 0; i < count; ++i) {
      chunk[i] = WavePhase * 2 < rate ? kAmplitude : static_cast<std::int16_t>(-kAmplitude);
      WavePhase = (WavePhase + ToneHz) % rate;
    }
    const bool written = ChosenWay == Way::Alsa ? AlsaPlay(chunk, count) : WavAppend(chunk, count);
    if (!written) {
      CloseWay();
      ChosenWay = Way::Silent;
      return;
    }
    ToneFramesWritten += count;
  }
}

}  // namespace

void SpeakerSleepUntil(std::int64_t micros) {
  // NowMicros counts on CLOCK_MONOTONIC, so its moments are that clock's.
  struct timespec until;
  until.tv_sec = static_cast<time_t>(micros / 1000000);
  until.tv_nsec = static_cast<long>(micros % 1000000) * 1000;
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR)
    ServiceSignals();
}

void SetToneStartHook(void (*hook)()) {
  SetHookSlot(ToneStartHook, hook, "tone start");
}

void SpeakerOn(unsigned hz) {
  if (hz <= 18) return;
  if (ToneStartHook != nullptr) ToneStartHook();
  if (ChosenWay == Way::Unchosen) ChooseWay();
  Sounding = true;
  ToneHz = hz;
  ToneHeldMs = 0;
  ToneFramesWritten = 0;
  if (ChosenWay == Way::ConsoleBeeper) ConsoleBeeperTone(hz);
  if (ChosenWay == Way::Pcspkr) PcspkrTone(hz);
}

void SpeakerOff() {
  if (!Sounding) return;
  Sounding = false;
  if (ChosenWay == Way::ConsoleBeeper) ConsoleBeeperTone(0);
  if (ChosenWay == Way::Pcspkr) PcspkrTone(0);
  // A process killed later still leaves a file that plays every tone so far.
  if (ChosenWay == Way::Wav) WavUpdateHeader();
}

bool SpeakerSounding() {
  return Sounding;
}

void SpeakerHold(unsigned ms) {
  const std::int64_t deadline = NowMicros() + std::int64_t{ms} * 1000;
  if (Sounding && (ChosenWay == Way::Alsa || ChosenWay == Way::Wav)) WriteToneSamples(ms);
  // ALSA's buffer paces the writes to the sound itself; everything else sleeps.
  if (!(Sounding && ChosenWay == Way::Alsa)) SpeakerSleepUntil(deadline);
}

void SpeakerClose() {
  CloseWay();
  ChosenWay = Way::Unchosen;
  Sounding = false;
}

const char* SpeakerWayName() {
  switch (ChosenWay) {
    case Way::Unchosen:
      return "unchosen";
    case Way::Silent:
      return "silent";
    case Way::ConsoleBeeper:
      return "console";
    case Way::Pcspkr:
      return "pcspkr";
    case Way::Alsa:
      return "alsa";
    case Way::Wav:
      return "wav";
  }
  return "silent";
}

}  // namespace pc
