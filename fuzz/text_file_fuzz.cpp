// The text-file reader against a small model of its rules: byte reads hand every
// byte over and give 1Ah at the end; line reads end the file at its first 1Ah,
// a line at CR (with an LF right after it), cut to 255 bytes.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz_check.h"
#include "pc/dos/dos_files.h"
#include "pc/dos/io_result.h"
#include "pc/settings.h"

namespace {

std::string root;

struct Model {
  std::string bytes;
  std::size_t pos = 0;
  bool at_end = false;

  bool Peek(std::uint8_t& b, bool ctrl_z_ends) {
    if (at_end || pos == bytes.size()) {
      at_end = true;
      return false;
    }
    b = static_cast<std::uint8_t>(bytes[pos]);
    if (ctrl_z_ends && b == 0x1A) {
      at_end = true;
      return false;
    }
    return true;
  }
  std::uint8_t ReadByte() {
    std::uint8_t b = 0;
    if (!Peek(b, false)) return 0x1A;
    ++pos;
    return b;
  }
  std::string ReadLine() {
    std::string line;
    std::uint8_t b = 0;
    while (Peek(b, true)) {
      ++pos;
      if (b == 13) {
        if (Peek(b, true) && b == 10) ++pos;
        break;
      }
      if (line.size() < 255) line += static_cast<char>(b);
    }
    return line;
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char templ[] = "/tmp/kavendo-fuzz-files-XXXXXX";
  if (mkdtemp(templ) == nullptr) return 1;
  root = templ;
  setenv("KAVENDO_DRIVE_C", root.c_str(), 1);
  pc::RereadSettings();
  return 0;
}

// Input: a count of operation bytes, the operations (each bit a byte read or a
// line read), then the file's contents.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t op_count = std::min<std::size_t>(data[0] % 32, size - 1);
  const std::uint8_t* ops = data + 1;
  Model model;
  model.bytes.assign(reinterpret_cast<const char*>(data + 1 + op_count), size - 1 - op_count);
  std::ofstream(root + "/F.TXT", std::ios::binary | std::ios::trunc) << model.bytes;

  pc::InOutRes = 0;
  pc::TextFile file;
  pc::OpenForReading(file, "c:\\f.txt");
  FUZZ_CHECK(pc::InOutRes == 0);
  // Past the operations given, line reads until both are at the end.
  for (std::size_t i = 0; i < op_count * 8 + 300; ++i) {
    const bool line = i >= op_count * 8 || (ops[i / 8] >> (i % 8) & 1) != 0;
    if (line) {
      FUZZ_CHECK(pc::ReadLine(file) == model.ReadLine());
    } else {
      FUZZ_CHECK(pc::ReadByte(file) == model.ReadByte());
    }
    FUZZ_CHECK(pc::InOutRes == 0);
    FUZZ_CHECK(file.at_end == model.at_end);
    if (i >= op_count * 8 && model.at_end) break;
  }
  pc::CloseFile(file);
  FUZZ_CHECK(pc::InOutRes == 0);
  return 0;
}
