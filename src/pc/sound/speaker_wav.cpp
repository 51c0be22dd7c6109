// Tones captured in a WAV file: 16-bit mono PCM at a fixed rate, only the tones'
// samples, one after another. The header always matches what is written, so a
// file left by a killed process still reads.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "pc/sound/speaker_backends.h"

namespace pc {

namespace {

int WavFd = -1;
// Sample bytes written after the header, in 64 bits so that the count can pass what a header field
// holds.
std::uint64_t DataBytes = 0;

constexpr std::size_t kHeaderBytes = 44;

// Lowest byte first whatever the host's order: 48000 (0xBB80) in 4 bytes becomes 80 BB 00 00.
void PutLe(unsigned char* at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

bool WriteAll(const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(WavFd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A write of nothing counts as failure too, or the loop could spin forever.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::uint32_t DataSize() {
  // The RIFF size is the data size plus 36, so the cap keeps that sum within 32 bits: at the cap
  // it is exactly 0xFFFFFFFF.
  constexpr std::uint64_t kMax = 0xFFFFFFFFu - 36;
  return static_cast<std::uint32_t>(DataBytes < kMax ? DataBytes : kMax);
}

}  // namespace

bool WavOpen(const char* path) {
  WavFd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (WavFd < 0) return false;
  DataBytes = 0;
  unsigned char header[kHeaderBytes] = {
      'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16,  0,   0, 0, 1, 0,
      1,   0,   0,   0,   0, 0, 0, 0, 0,   0,   2,   0,   16,  0,   'd', 'a', 't', 'a', 0, 0, 0, 0};
  PutLe(header + 4, 36, 4);
  PutLe(header + 24, kWavRate, 4);
  // Bytes per second: 48000 samples of 2 bytes make 96000.
  PutLe(header + 28, kWavRate * 2, 4);
  if (!WriteAll(header, sizeof header)) {
    ::close(WavFd);
    WavFd = -1;
    return false;
  }
  return true;
}

bool WavAppend(const std::int16_t* samples, std::size_t count) {
  if (WavFd < 0) return false;
  unsigned char bytes[2 * 1024];
  while (count > 0) {
    const std::size_t n = count < 1024 ? count : 1024;
    for (std::size_t i = 0; i < n; ++i)
      PutLe(bytes + 2 * i, static_cast<std::uint16_t>(samples[i]), 2);
    if (!WriteAll(bytes, 2 * n)) return false;
    // Counted only once the whole block is out, so the header never claims samples from a failed
    // write. 2500 samples go as blocks of 1024, 1024 and 452.
    DataBytes += 2 * n;
    samples += n;
    count -= n;
  }
  return true;
}

void WavUpdateHeader() {
  if (WavFd < 0) return;
  unsigned char size[4];
  PutLe(size, DataSize() + 36, 4);
  // pwrite leaves the file position at the end, so the next append still follows the last sample.
  [[maybe_unused]] ssize_t a = ::pwrite(WavFd, size, 4, 4);
  PutLe(size, DataSize(), 4);
  [[maybe_unused]] ssize_t b = ::pwrite(WavFd, size, 4, 40);
}

void WavClose() {
  if (WavFd < 0) return;
  WavUpdateHeader();
  ::close(WavFd);
  WavFd = -1;
}

}  // namespace pc
