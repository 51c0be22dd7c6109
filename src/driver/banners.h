// The two banners: the title shown in the loading screen's top border and the
// closing text written at every orderly end. Both are kept only in stored form and
// decoded one character at a time; tools/banner_scrambler.cpp makes the stored
// forms from the plain wording in tools/banner_texts.txt.
#pragma once

#include <cstdint>

#include "pc/short_string.h"

// Length byte, then one stored byte per character.
extern const std::uint8_t TitleSource[36];
extern const std::uint8_t ClosingSource[113];

// Empty until PrepareTitleText has run; holds at most 120 characters.
extern pc::ShortString TitleText;
constexpr std::size_t kTitleTextCapacity = 120;

// Start-up: one line break on the console, then TitleText decoded from TitleSource.
void PrepareTitleText();

// Two line breaks, the closing text character by character at the cursor (no line
// break after it), then the keyboard buffer emptied.
void ShowClosingText();
