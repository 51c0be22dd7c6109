// The ways a tone reaches the ear, behind speaker.cpp, which picks one on the
// first tone and keeps the timing:
//   console   KIOCSOUND on the controlling terminal, when it is a Linux VT
//   pcspkr    SND_TONE events to the pcspkr input device
//   ALSA      square-wave samples to a PCM device, paced by its buffer
//   WAV       the same samples appended to a file
// Each Open returns false, quietly, when its way is not available here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

// Closes whatever way was chosen, letting a tone already queued play out; the
// next tone looks at KAVENDO_SOUND again. Also runs at platform exit.
void SpeakerClose();

// The way chosen by the last tone: unchosen, silent, console, pcspkr, alsa or wav.
const char* SpeakerWayName();

// A sleep to a moment of NowMicros that survives signals.
void SpeakerSleepUntil(std::int64_t micros);

bool ConsoleBeeperOpen();
void ConsoleBeeperTone(unsigned hz);  // 0 stops it
void ConsoleBeeperClose();

bool PcspkrOpen();
void PcspkrTone(unsigned hz);  // 0 stops it
void PcspkrClose();

// Without ALSA at build time (kAlsaBuiltIn false) it always fails.
bool AlsaOpen(const char* device);
unsigned AlsaRate();
// Queues the samples; returns about when they are heard. False: the device is gone.
bool AlsaPlay(const std::int16_t* samples, std::size_t count);
void AlsaClose();  // plays out what is queued

constexpr unsigned kWavRate = 48000;
bool WavOpen(const char* path);
bool WavAppend(const std::int16_t* samples, std::size_t count);
void WavUpdateHeader();  // sizes made to match what is written so far
void WavClose();

}  // namespace pc
