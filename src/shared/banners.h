// The two banners: the title shown in the loading screen's top border and the
// closing text written at every orderly end. Both are kept only in stored form and
// decoded one character at a time; tools/banner_scrambler.cpp makes the stored
// forms from the plain wording in tools/banner_texts.txt.
#pragma once

#include <cstdint>

#include "pc/dos/short_string.h"

// Length byte, then one stored byte per character.
extern const std::uint8_t TitleSource[36];
extern const std::uint8_t ClosingTextSource[113];

// Empty until PrepareTitleText has run; holds at most 120 characters.
extern pc::ShortString TitleText;
constexpr std::size_t kTitleTextCapacity = 120;

// Each decoding pass starts afresh, so a banner decodes the same every time.
void StartDecoding();
// The next character of the banner being decoded.
std::uint8_t DecodeNext(std::uint8_t stored);
