#include "screen/screen_areas.h"

#include "pc/dos/short_string.h"
#include "screen/console_ops.h"
#include "shared/banners.h"
#include "shared/names.h"

namespace {

// Frame characters of the code page.
constexpr std::uint8_t kTopLeft = 0xC9;      // ╔
constexpr std::uint8_t kHorizontal = 0xCD;   // ═
constexpr std::uint8_t kTopRight = 0xBB;     // ╗
constexpr std::uint8_t kVertical = 0xBA;     // ║
constexpr std::uint8_t kBottomLeft = 0xC8;   // ╚
constexpr std::uint8_t kBottomRight = 0xBC;  // ╝

constexpr int kYellow = 14;
constexpr int kBlue = 1;
constexpr int kBlack = 0;
constexpr int kLightGrey = 7;

}  // namespace

void ClearInnerArea() {
  SetWindow(2, 2, 79, 23);
  ClearWindow();
}

void ClearFullScreen() {
  SetWindow(1, 1, 80, 25);
  SetBackground(kBlack);
  SetForeground(kLightGrey);
  ClearWindow();
}

void ShowLoadingScreen() {
  SetWindow(1, 1, 80, 25);
  SetForeground(kYellow);
  SetBackground(kBlue);
  ClearWindow();
  SetBackground(kBlack);

  // Rows 1 to 24 turn black inside the outer columns; the frame covers those next.
  for (int row = 1; row <= 24; ++row) {
    for (int column = 2; column <= 79; ++column) {
      MoveCursor(column, row);
      PutChar(' ');
    }
  }

  // The title fills the border from column 44; with 35 characters the corner
  // lands in column 80.
  MoveCursor(1, 1);
  SetForeground(kYellow);
  PutChar(kTopLeft);
  for (int i = 0; i < 41; ++i) PutChar(kHorizontal);
  PutChar(' ');
  PutText(TitleText);
  PutChar(' ');
  PutChar(kTopRight);

  for (int row = 2; row <= 23; ++row) {
    MoveCursor(1, row);
    PutChar(kVertical);
  }

  MoveCursor(1, 24);
  PutChar(kBottomLeft);
  for (int i = 0; i < 78; ++i) PutChar(kHorizontal);
  PutChar(kBottomRight);

  for (int row = 2; row <= 23; ++row) {
    MoveCursor(80, row);
    PutChar(kVertical);
  }

  SetForeground(kYellow);
  SetBackground(kBlue);
  // " Betöltés : "
  pc::ShortString status = " Bet\x94lt\x82s : ";
  pc::AppendCut(status, ArchivePath);
  MoveCursor(1, 25);
  PutText(status);
  MoveCursor(62, 25);
  PutText("break : any key");
  // The path again, so that it stays whole where it runs into the hint.
  MoveCursor(13, 25);
  PutText(ArchivePath);
}
