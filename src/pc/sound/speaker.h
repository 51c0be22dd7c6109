// The PC speaker. KAVENDO_SOUND chooses how a tone is heard:
//   auto (default)  the console speaker or pcspkr device, else ALSA, else silence
//   speaker         only the console speaker / pcspkr device
//   alsa, alsa:NAME only the default (or the named) ALSA device
//   wav:FILE        samples written to a WAV file (how tests hear the chimes)
//   off             silence
// A build without libasound2 leaves ALSA out (KAVENDO_HAVE_ALSA=0): auto skips
// it, and alsa or alsa:NAME is silence with a line after the run saying why.
// A tone sounds from SpeakerOn until SpeakerOff; SpeakerHold plays it for the
// given time and returns after that time, so tone lengths stay exact.
#pragma once

namespace pc {

inline constexpr bool kAlsaBuiltIn = KAVENDO_HAVE_ALSA != 0;

void SpeakerOn(unsigned hz);  // 18 Hz or less is ignored
// Runs as a tone starts (the console shows its screen first, so that what is
// heard goes with what is seen). Registered by the console at start.
void SetToneStartHook(void (*hook)());
void SpeakerOff();
bool SpeakerSounding();
void SpeakerHold(unsigned ms);

}  // namespace pc
