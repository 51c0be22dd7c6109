// The chimes of a real run, heard through the speaker's WAV capture: the rising
// one after a completed upload, the falling one three times at a break.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "wav_capture.h"

namespace ktest {
namespace {

std::size_t SamplesOf(unsigned ms) {
  return static_cast<std::size_t>(ms) * pc::kWavRate / 1000;
}

std::vector<Tone> Rising() {
  std::vector<Tone> tones;
  for (unsigned i = 0; i < 4; ++i) tones.push_back({1000 + 200 * i, SamplesOf(100)});
  return tones;
}

std::vector<Tone> FallingThreeTimes() {
  std::vector<Tone> tones;
  for (int play = 0; play < 3; ++play)
    for (unsigned i = 0; i < 9; ++i) tones.push_back({2000 - 200 * i, SamplesOf(20)});
  return tones;
}

class ChimesTest : public ::testing::Test {
 protected:
  PtyOptions Run(const DeviceProcess& device) {
    dir_.WriteFile("x.640", "chime\r\n\x04");
    dir_.WriteFile("pelm/info/x.inf", kThreeLineInfoFile);
    PtyOptions options = UploadRun(dir_, "x.640", device.LinePath());
    options.env["KAVENDO_SOUND"] = "wav:" + Wav();
    return options;
  }
  std::string Wav() const { return dir_.Str() + "/chimes.wav"; }

  TempDir dir_;
};

TEST_F(ChimesTest, ACompletedUploadRisesOnce) {
  DeviceProcess device(KAVENDO_DEVICE_BINARY);
  PtyProcess run(Run(device));
  // The chime plays before the completion screen; it is whole once that shows.
  ASSERT_TRUE(run.WaitFor(ShowsCompletion)) << run.Screen().Dump();
  std::optional<WavCapture> wav = ReadWav(Wav());
  ASSERT_TRUE(wav.has_value());
  ExpectWholeCapture(*wav);
  ExpectTones(*wav, Rising());

  ASSERT_TRUE(EndsNormally(run));
  // Nothing more sounded after the completion.
  wav = ReadWav(Wav());
  ASSERT_TRUE(wav.has_value());
  EXPECT_EQ(wav->samples.size(), 4 * SamplesOf(100));
}

TEST_F(ChimesTest, ABreakFallsThreeTimesInARow) {
  DeviceProcess device(KAVENDO_DEVICE_BINARY, {"--silent"});
  PtyProcess run(Run(device));
  ASSERT_TRUE(run.WaitForText(13, 25, "x.640")) << run.Screen().Dump();
  run.Send("k");
  ASSERT_TRUE(run.WaitForText(2, 2, kBreakText)) << run.Screen().Dump();
  run.Send(" ");
  const std::optional<ExitStatus> status = run.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, ExitStatus::Code(1));
  std::optional<WavCapture> wav = ReadWav(Wav());
  ASSERT_TRUE(wav.has_value());
  ExpectWholeCapture(*wav);
  ExpectTones(*wav, FallingThreeTimes());
}

}  // namespace
}  // namespace ktest
