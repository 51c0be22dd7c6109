// The screen's fixed division: a double-line frame on rows 1 to 24, the status row
// 25, and inside the frame the inner area, columns 2 to 79 of rows 2 to 23, where
// everything written during the upload goes.
#pragma once

// The inner area becomes the active window, blanked in the colours in force.
void ClearInnerArea();

// The whole screen becomes the active window, blanked in light grey on black.
void ClearFullScreen();

// The frame with TitleText in its top border and the status row with ArchivePath
// and the break hint. Leaves the whole screen active and yellow on blue in force.
void ShowLoadingScreen();
