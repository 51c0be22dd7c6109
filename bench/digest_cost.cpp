// What the archive's SHA-256 costs a run: the run record's own digest, fed one
// byte at a time as the UART hands it the archive bytes, over N bytes (default
// 16 MiB). Prints the CPU milliseconds per KB (1024 bytes) and the digest.
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pc/record/archive_digest.h"

namespace {

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const long bytes = argc > 1 ? std::atol(argv[1]) : 16L << 20;
  if (bytes <= 0) return 2;
  const double start = CpuSeconds();
  for (long i = 0; i < bytes; ++i) pc::DigestArchiveByte(static_cast<std::uint8_t>(i * 31 + 7));
  const std::string digest = pc::ArchiveDigestHex();
  const double seconds = CpuSeconds() - start;
  std::printf("%.6f %s\n", seconds * 1000 / (static_cast<double>(bytes) / 1024), digest.c_str());
  return digest.empty() ? 1 : 0;
}
