// The closing text that ends every orderly exit.
#pragma once

// Two line breaks, the closing text character by character at the cursor (no line
// break after it), then the keyboard buffer emptied.
void ShowClosingText();
