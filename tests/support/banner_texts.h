// The banners' wording as tools/banner_texts.txt keeps it, read once for every
// test that compares what the program shows with it.
#pragma once

#include <string>

namespace ktest {

struct Banners {
  std::string title;
  std::string closing_text;
};

// Code-page bytes, each \xNN of the file turned into its byte.
Banners BannerBytes();

// The same wording as a terminal shows it; throws unless it is plain ASCII, the
// one case where the bytes and the glyphs read alike.
Banners BannerWording();

}  // namespace ktest
