/*
 * Rebuilds TitleText from TitleSource, whose element 0 counts the encoded elements that follow it.
 */
#include "driver/title_text.h"

#include "screen/console_ops.h"
#include "shared/banners.h"

void PrepareTitleText() {
  TitleText.clear();
  StartDecoding();
  NewLine();
  for (int i = 1; i <= TitleSource[0]; ++i) {
    pc::AppendCut(TitleText, static_cast<char>(DecodeNext(TitleSource[i])), kTitleTextCapacity);
  }
}
