#include "pc/sound/speaker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "pc/process/process_exit.h"
#include "pc/sound/speaker_backends.h"
#include "wav_capture.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

milliseconds Since(steady_clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
}

using SpeakerWavTest = WavCaptureTest;
using SpeakerWavDeathTest = WavCaptureTest;

TEST_F(SpeakerWavTest, EachToneIsItsPitchForExactlyItsHeldTime) {
  struct Played {
    unsigned hz;
    std::vector<unsigned> holds_ms;
  };
  const std::vector<Played> played = {
      {1000, {100}},       {440, {37}}, {19, {200}},  // the lowest tone that sounds
      {1750, {30, 25, 5}},  // one tone held in pieces keeps its wave going
      {3000, {1}},
  };
  std::vector<Tone> expected;
  for (const Played& p : played) {
    pc::SpeakerOn(p.hz);
    EXPECT_TRUE(pc::SpeakerSounding());
    unsigned ms = 0;
    for (unsigned hold : p.holds_ms) {
      pc::SpeakerHold(hold);
      ms += hold;
    }
    pc::SpeakerOff();
    EXPECT_FALSE(pc::SpeakerSounding());
    expected.push_back({p.hz, std::size_t{ms} * pc::kWavRate / 1000});

    // The file is whole after every tone, not only at the end.
    const WavCapture wav = Captured();
    ExpectWholeCapture(wav);
    std::size_t total = 0;
    for (const Tone& t : expected) total += t.samples;
    EXPECT_EQ(wav.samples.size(), total) << "after the " << p.hz << " Hz tone";
  }
  EXPECT_STREQ(pc::SpeakerWayName(), "wav");
  ExpectTones(Captured(), expected);
}

TEST_F(SpeakerWavTest, TonesOf18HzOrLessAreIgnored) {
  pc::SpeakerOn(18);
  EXPECT_FALSE(pc::SpeakerSounding());
  pc::SpeakerHold(10);

  pc::SpeakerOn(1000);
  pc::SpeakerOn(18);  // leaves the 1000 Hz tone as it is
  pc::SpeakerOn(0);
  EXPECT_TRUE(pc::SpeakerSounding());
  pc::SpeakerHold(20);
  pc::SpeakerOff();
  pc::SpeakerOff();
  EXPECT_FALSE(pc::SpeakerSounding());

  const WavCapture wav = Captured();
  ExpectWholeCapture(wav);
  ExpectTones(wav, {{1000, 960}});
}

TEST_F(SpeakerWavTest, HoldTakesItsTime) {
  const auto start = steady_clock::now();
  pc::SpeakerOn(1000);
  pc::SpeakerHold(60);
  pc::SpeakerOff();
  EXPECT_GE(Since(start), milliseconds(60));
}

TEST_F(SpeakerWavDeathTest, ToneStillSoundingAtExitIsInTheFile) {
  EXPECT_EXIT(
      {
        pc::SpeakerOn(1000);
        pc::SpeakerHold(30);
        pc::Halt(0);
      },
      ::testing::ExitedWithCode(0), "");
  const WavCapture wav = Captured();
  ExpectWholeCapture(wav);
  ExpectTones(wav, {{1000, 1440}});
}

// Whatever the setting and whatever this host lacks, a tone never shows an error
// and a silent tone still lasts as long as it is held.
TEST(SpeakerWayTest, EachSettingEndsInItsWayQuietly) {
  struct Case {
    const char* setting;
    const char* way;
  };
  const Case cases[] = {
      {"off", "silent"},
      {"nonsense", "silent"},
      {"alsa:kavendo-no-such-device", "silent"},
      {"wav:/nonexistent-kavendo-dir/capture.wav", "silent"},
      {"alsa:null", pc::kAlsaBuiltIn ? "alsa" : "silent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    SoundSetting setting(c.setting);
    ::testing::internal::CaptureStderr();
    const auto start = steady_clock::now();
    pc::SpeakerOn(1000);
    EXPECT_STREQ(pc::SpeakerWayName(), c.way);
    EXPECT_TRUE(pc::SpeakerSounding());
    pc::SpeakerHold(30);
    pc::SpeakerOff();
    const milliseconds took = Since(start);
    pc::SpeakerClose();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(pc::SpeakerSounding());
    if (std::string(c.way) == "silent") {
      EXPECT_GE(took, milliseconds(30));
    }
  }
}

// ALSA's null device swallows samples at once; the speaker must still keep the
// program within a buffer of the sound it has queued.
TEST(SpeakerAlsaTest, DeviceThatNeverBlocksIsStillPaced) {
  if (!pc::kAlsaBuiltIn) GTEST_SKIP() << "built without ALSA";
  SoundSetting setting("alsa:null");
  const auto start = steady_clock::now();
  for (int i = 0; i < 27; ++i) {
    pc::SpeakerOn(2000);
    pc::SpeakerHold(20);
    pc::SpeakerOff();
  }
  ASSERT_STREQ(pc::SpeakerWayName(), "alsa");
  EXPECT_GE(Since(start), milliseconds(540 - 60));
}

// An ALSA setting in a build without ALSA is named once on standard error after
// the run; with ALSA, nothing is said.
TEST(SpeakerAlsaDeathTest, AnAlsaSettingSaysWhetherALSAIsBuiltIn) {
  SoundSetting setting("alsa:null");
  const std::string said = pc::kAlsaBuiltIn
                               ? "^$"
                               : "^kavendo: KAVENDO_SOUND asks for ALSA \\(null\\), which is not "
                                 "built into this kavendo; the chimes were silent\n$";
  EXPECT_EXIT(
      {
        for (int i = 0; i < 2; ++i) {
          pc::SpeakerOn(1000);
          pc::SpeakerHold(10);
          pc::SpeakerOff();
          pc::SpeakerClose();
        }
        pc::Halt(0);
      },
      ::testing::ExitedWithCode(0), said);
}

}  // namespace
