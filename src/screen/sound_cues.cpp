#include "screen/sound_cues.h"

#include "screen/console_ops.h"

// 1000, 1200, 1400, 1600 Hz, 100 ms each.
void SuccessChime() {
  for (unsigned i = 0; i <= 3; ++i) {
    ToneOn(1000 + 200 * i);
    DelayMs(100);
    ToneOff();
  }
}

// 2000 down to 400 Hz in steps of 200, 20 ms each.
void BreakChime() {
  for (unsigned i = 0; i <= 8; ++i) {
    ToneOn(2000 - 200 * i);
    DelayMs(20);
    ToneOff();
  }
}
