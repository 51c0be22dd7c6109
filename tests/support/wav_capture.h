// The speaker's WAV capture read back, and the tones in it checked: each tone's
// length in samples, its pitch from the zero crossings, and that every half
// period inside it has the length its pitch gives (so a tone that spills into
// its neighbour's place is caught even when the total is right).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "headless_console.h"
#include "pc/sound/speaker_backends.h"
#include "scoped_env.h"

struct WavCapture {
  std::size_t file_size = 0;
  std::uint32_t riff_size = 0;
  std::uint16_t format = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;
  std::uint32_t data_size = 0;
  std::vector<std::int16_t> samples;
};

inline std::uint32_t LittleEndian(const std::string& bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

inline std::optional<WavCapture> ReadWav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    return std::nullopt;
  WavCapture wav;
  wav.file_size = bytes.size();
  wav.riff_size = LittleEndian(bytes, 4, 4);
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::uint32_t size = LittleEndian(bytes, at + 4, 4);
    const std::size_t body = at + 8;
    if (id == "fmt " && size >= 16 && body + 16 <= bytes.size()) {
      wav.format = static_cast<std::uint16_t>(LittleEndian(bytes, body, 2));
      wav.channels = static_cast<std::uint16_t>(LittleEndian(bytes, body + 2, 2));
      wav.rate = LittleEndian(bytes, body + 4, 4);
      wav.bits = static_cast<std::uint16_t>(LittleEndian(bytes, body + 14, 2));
    } else if (id == "data") {
      wav.data_size = size;
      for (std::size_t i = body; i + 2 <= bytes.size() && i + 2 <= body + size; i += 2)
        wav.samples.push_back(static_cast<std::int16_t>(LittleEndian(bytes, i, 2)));
      break;
    }
    at = body + size + (size & 1);
  }
  return wav;
}

// A 16-bit mono capture whose header sizes match the file exactly.
inline void ExpectWholeCapture(const WavCapture& wav) {
  EXPECT_EQ(wav.format, 1);
  EXPECT_EQ(wav.channels, 1);
  EXPECT_EQ(wav.bits, 16);
  EXPECT_EQ(wav.rate, pc::kWavRate);
  EXPECT_EQ(wav.riff_size, wav.file_size - 8);
  EXPECT_EQ(wav.data_size, wav.samples.size() * 2);
  EXPECT_EQ(wav.file_size, 44 + wav.samples.size() * 2);
}

struct Tone {
  unsigned hz;
  std::size_t samples;
};

// Lengths of the runs of one sign that lie wholly inside [begin, end).
inline std::vector<std::size_t> HalfPeriods(const std::vector<std::int16_t>& s, std::size_t begin,
                                            std::size_t end) {
  std::vector<std::size_t> runs;
  std::optional<std::size_t> crossing;
  for (std::size_t i = begin + 1; i < end; ++i) {
    if ((s[i] >= 0) == (s[i - 1] >= 0)) continue;
    if (crossing) runs.push_back(i - *crossing);
    crossing = i;
  }
  return runs;
}

inline void ExpectTones(const WavCapture& wav, const std::vector<Tone>& tones) {
  std::size_t total = 0;
  for (const Tone& tone : tones) total += tone.samples;
  ASSERT_EQ(wav.samples.size(), total);
  std::size_t at = 0;
  for (std::size_t i = 0; i < tones.size(); ++i) {
    const Tone& tone = tones[i];
    SCOPED_TRACE("tone " + std::to_string(i) + " of " + std::to_string(tone.hz) + " Hz");
    const std::vector<std::size_t> runs = HalfPeriods(wav.samples, at, at + tone.samples);
    ASSERT_GE(runs.size(), 2u);
    std::size_t span = 0;
    for (std::size_t run : runs) span += run;
    const double measured =
        wav.rate * static_cast<double>(runs.size()) / (2.0 * static_cast<double>(span));
    EXPECT_NEAR(measured, tone.hz, tone.hz * 0.02);
    const double ideal = wav.rate / (2.0 * tone.hz);
    for (std::size_t r = 0; r < runs.size(); ++r) {
      if (std::abs(static_cast<double>(runs[r]) - ideal) > 1.0) {
        ADD_FAILURE() << "half period " << r << " is " << runs[r] << " samples, not about "
                      << ideal;
        break;
      }
    }
    at += tone.samples;
  }
}

// KAVENDO_SOUND set for one test, with the speaker closed before and after so
// that the setting is read afresh.
class SoundSetting {
 public:
  explicit SoundSetting(const std::string& value) {
    env_.Set("KAVENDO_SOUND", value);
    pc::SpeakerClose();
  }
  ~SoundSetting() { pc::SpeakerClose(); }
  SoundSetting(const SoundSetting&) = delete;
  SoundSetting& operator=(const SoundSetting&) = delete;

 private:
  ktest::ScopedEnv env_;
};

// A test whose tones go to its own WAV file.
class WavCaptureTest : public ::testing::Test {
 protected:
  // The console wires the speaker to the delays.
  WavCaptureTest() { ktest::StartHeadlessConsole(); }

  WavCapture Captured() {
    std::optional<WavCapture> wav = ReadWav(path_);
    if (!wav) {
      ADD_FAILURE() << "no readable capture at " << path_;
      return {};
    }
    return *wav;
  }

  const std::string path_ = ::testing::TempDir() + "kavendo_sound_" +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                            std::to_string(::getpid()) + ".wav";

 private:
  void TearDown() override { std::remove(path_.c_str()); }

  SoundSetting setting_{"wav:" + path_};
};
