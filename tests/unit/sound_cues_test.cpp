/*
 * Plays the two chimes through the WAV capture fixture and checks the recorded pitches and tone
 * lengths, and that no tone is left sounding when a chime returns.
 */
#include "screen/sound_cues.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "pc/sound/speaker.h"
#include "wav_capture.h"

namespace {

using ChimeTest = WavCaptureTest;

TEST_F(ChimeTest, SuccessChimeRisesInFourTonesOf100Ms) {
  const auto start = std::chrono::steady_clock::now();
  SuccessChime();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  EXPECT_FALSE(pc::SpeakerSounding());

  const WavCapture wav = Captured();
  ExpectWholeCapture(wav);
  ExpectTones(wav, {{1000, 4800}, {1200, 4800}, {1400, 4800}, {1600, 4800}});
}

TEST_F(ChimeTest, ThreeBreakChimesInARowFallNineTonesEach) {
  for (int play = 0; play < 3; ++play) {
    BreakChime();
    EXPECT_FALSE(pc::SpeakerSounding()) << "after play " << play;
  }

  const std::vector<unsigned> falling = {2000, 1800, 1600, 1400, 1200, 1000, 800, 600, 400};
  // The capture holds all three plays in a row, so 27 tones are expected; at 48 samples per
  // millisecond, 960 samples are 20 ms.
  std::vector<Tone> expected;
  for (int play = 0; play < 3; ++play)
    for (unsigned hz : falling) expected.push_back({hz, 960});
  const WavCapture wav = Captured();
  ExpectWholeCapture(wav);
  ExpectTones(wav, expected);
}

}  // namespace
