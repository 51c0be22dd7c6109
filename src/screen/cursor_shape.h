// Cursor shape control over the video BIOS: hidden once at start-up, the shape it
// had put back at every orderly end. Only the shape changes, never the position.
#pragma once

#include <cstdint>

// Start byte high, end byte low, as the video BIOS keeps it.
constexpr std::uint16_t kHiddenCursorShape = 0x2000;

// The shape found by HideCursor; 0 until then, and left 0 when the cursor was
// already hidden.
extern std::uint16_t SavedCursorShape;

void HideCursor();
void RestoreCursor();
