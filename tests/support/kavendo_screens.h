// The program's own screens as a terminal shows them: their texts, a test for
// each that a wait can use, and assertions over the loading screen's frame and
// its inner area that show the whole screen when they fail.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "vt_screen.h"

namespace ktest {

// At column 27 of row 13, in light green on black.
inline const std::string kCompletionText = "  OK! , nyomjon space-t !";
// On the inner area's first row.
inline const std::string kBreakText = " break - press space";
// At column 31 of row 13, the archive's path below it.
inline const std::string kOpenFailureText = " megnyitási hiba !!!";

// Every closing text stands for 2000 ms before the next step; the screen is
// read a little after the text appears, so allow for that.
inline constexpr std::chrono::milliseconds kClosingPauseAtLeast{1500};

// The PC's cursor as restored at an orderly end: shown, a blinking underline.
// The give-back turns the style back to the terminal's own, so a wait for it
// is met only while the program runs.
inline bool ShowsRestoredCursor(const VtScreen& s) {
  return s.CursorVisible() && s.CursorUnderline() && s.CursorBlinking();
}

// Rows 1 to 6 of the usage screen.
extern const std::vector<std::string> kUsageRows;
// The port-name error's four lines, from the inner area's first row.
extern const std::vector<std::string> kPortErrorLines;

bool ShowsCompletion(const VtScreen& s);
// The usage text stands, whatever has been typed below it.
bool ShowsUsage(const VtScreen& s);
// The whole screen is the usage text, nothing typed yet.
bool ShowsOnlyUsage(const VtScreen& s);
bool ShowsPortError(const VtScreen& s);

// Two blank rows of the whole screen or of the inner area (the closing text's
// two line breaks), then the closing text's wording wrapped at its edge.
bool ShowsClosingTextOnFullScreen(const VtScreen& s);
bool ShowsClosingTextInInnerArea(const VtScreen& s);

// The loading screen's frame with `title` (yellow on black) and its status row
// for `archive_path` (yellow on blue) stand unchanged.
::testing::AssertionResult FrameAndStatusRowStand(const VtScreen& screen, const std::string& title,
                                                  const std::string& archive_path);

// The frame and the status row, possibly scrolled up one row: the terminal's
// hand-back starts the shell on a fresh row, and when the last output was on
// row 25 that moves the screen up by one.
bool ShowsLoadingFrame(const VtScreen& s, const std::string& archive_path);

// The titles the program set (ESC ] 2 ; ... BEL), in order, from the bytes its
// terminal received, and where each starts in them.
struct TitleOutput {
  std::vector<std::string> titles;
  std::vector<std::size_t> at;
};
TitleOutput TitlesIn(const std::string& out);
// The titles one a line, for a failure's message.
std::string Joined(const std::vector<std::string>& titles);

// Row `r` (1 to 22) of the inner area, without trailing blanks.
std::string InnerRow(const VtScreen& screen, int r);

// The inner area's rows from the first, exactly `rows`; the others are blank.
::testing::AssertionResult InnerAreaIs(const VtScreen& screen,
                                       const std::vector<std::string>& rows);

}  // namespace ktest
