// The archive's info file, c:\pelm\info\ followed by InfoFileName: its first 23
// lines in the inner area until ESC, or a failure screen until Space when it
// cannot be opened. Called by the upload transfer as its last step, with the inner
// area just cleared and light green on black in force.
#pragma once

void ShowInfoFile();

// The steps ShowInfoFile is made of, one screen each.

// Opens the info file; false when the open failed (not a run-time error).
bool OpenInfoFile();
// Writes 23 lines of the open info file from the inner area's sixth row, then
// closes it.
void ShowInfoLines();
// The message that the info file is missing or damaged, and the request for Space.
void ShowInfoFailure();
