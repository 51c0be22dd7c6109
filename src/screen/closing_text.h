// The closing text that ends every orderly exit.
#pragma once

#include <cstdint>

// How long every caller waits after the closing text (with DelayMs), so that it
// can be read before the run goes on.
constexpr std::uint16_t kClosingTextPauseMs = 2000;

// Two line breaks, the closing text character by character at the cursor (no line
// break after it), then the keyboard buffer emptied.
void ShowClosingText();
