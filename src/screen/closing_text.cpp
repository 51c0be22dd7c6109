/*
 * Decodes and prints the closing text; StartDecoding must run before the first DecodeNext, and the
 * keyboard is drained last.
 */
#include "screen/closing_text.h"

#include "pc/record/run_record.h"
#include "screen/console_ops.h"
#include "shared/banners.h"

void ShowClosingText() {
  pc::NoteRunEnding();
  NewLine();
  StartDecoding();
  NewLine();
  for (int i = 1; i <= ClosingTextSource[0]; ++i) PutChar(DecodeNext(ClosingTextSource[i]));
  DrainKeyboard();
}
