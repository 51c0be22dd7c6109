// Terminal input, however a read splits it, gives the same keystrokes: all of it
// in one feed and one byte a feed must agree.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "pc/codepage.h"
#include "pc/keyboard/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the code page, which decides how typed text maps.
  const pc::CodePage& page = pc::CodePageNumbered((data[0] & 1) != 0 ? 852 : 437);
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  pc::KeyDecoder whole(page);
  std::vector<pc::KeyStroke> at_once;
  whole.Feed(bytes, at_once);
  whole.Expire(at_once);
  FUZZ_CHECK(!whole.HasPartial());

  pc::KeyDecoder split(page);
  std::vector<pc::KeyStroke> one_by_one;
  for (char c : bytes) split.Feed(std::string_view(&c, 1), one_by_one);
  split.Expire(one_by_one);
  FUZZ_CHECK(!split.HasPartial());

  FUZZ_CHECK(at_once == one_by_one);
  // Nothing is made up: never more keystrokes than bytes typed.
  FUZZ_CHECK(at_once.size() <= bytes.size());
  return 0;
}
