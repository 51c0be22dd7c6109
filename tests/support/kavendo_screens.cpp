/*
 * Recognises the program's screens by their text, position and colours, and pulls window titles
 * out of its raw output. Rows and columns count from 1 on a screen of 80 by 25. The bool checks
 * suit waiting for a screen to appear, while those returning an AssertionResult name the first
 * mismatch. The closing text comes from the banner file, the other wording from constants and
 * arguments.
 */
#include "kavendo_screens.h"

#include "banner_texts.h"
#include "screen_expect.h"

namespace ktest {
namespace {

// Takes a string because a border glyph such as "═" is several bytes in UTF-8, more than one char
// can hold.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const Banners& Wording() {
  // Read on first use and kept. If reading throws, the next call tries again.
  static const Banners banners = BannerWording();
  return banners;
}

// Where the closing text is written.
struct TextArea {
  int left;
  int width;
  int top;
};

bool ShowsClosingText(const VtScreen& s, TextArea area) {
  // The last column is inclusive: left 2 and width 78 give 79, just inside the right border.
  const int right = area.left + area.width - 1;
  auto blank = [&](int row) {
    return s.RowText(row, area.left, right).find_first_not_of(' ') == std::string::npos;
  };
  // Two blank rows come before the text, so an area with top 1 has its wording from row 3.
  return blank(area.top) && blank(area.top + 1) &&
         ShowsWrappedText(s, Wording().closing_text, area.left, area.width, area.top + 2);
}

}  // namespace

const std::vector<std::string> kUsageRows = {
    "",
    " missing or wrong parameters ...",
    " usage: kavendo.exe <archiv-name> <com-port>",
    " example : kavendo anything.640 com2:",
    "",
    " continue : enter",
};

// As the terminal shows them: the program writes code-page bytes.
const std::vector<std::string> kPortErrorLines = {
    " hibás Com - paraméter !",
    " ellenörizd a commandered .ext beállításait",
    " és próbáld újra ...",
    " tovább : \"ENTER\" ",
};

bool ShowsCompletion(const VtScreen& s) {
  return s.RowText(13, 27, 51) == kCompletionText;
}

bool ShowsUsage(const VtScreen& s) {
  // Screen row 1 matches entry 0. Rows below the sixth are not looked at, so other text may stand
  // there.
  for (int row = 1; row <= 6; ++row) {
    if (s.RowTrimmed(row) != kUsageRows[static_cast<std::size_t>(row - 1)]) return false;
  }
  return true;
}

bool ShowsOnlyUsage(const VtScreen& s) {
  return RowsAre(s, kUsageRows);
}

bool ShowsPortError(const VtScreen& s) {
  // rfind from position 0 is a prefix test: the message must start at column 2, and what follows
  // it on the row is ignored.
  return s.RowText(2, 2, 79).rfind(kPortErrorLines[0], 0) == 0;
}

bool ShowsClosingTextOnFullScreen(const VtScreen& s) {
  return ShowsClosingText(s, TextArea{1, 80, 1});
}

bool ShowsClosingTextInInnerArea(const VtScreen& s) {
  return ShowsClosingText(s, TextArea{2, 78, 2});
}

::testing::AssertionResult FrameAndStatusRowStand(const VtScreen& s, const std::string& title,
                                                  const std::string& archive_path) {
  auto fail = [&](const std::string& what) {
    return ::testing::AssertionFailure() << what << "\n" << s.Dump();
  };
  // Corner, 41 bars, a space, the title, a space and a corner make 45 columns plus the title, so a
  // title of 35 columns fills the 80.
  const std::string top = "╔" + Repeat("═", 41) + " " + title + " ╗";
  if (s.RowText(1) != top) return fail("the top border is gone");
  for (int row = 2; row <= 23; ++row) {
    if (s.CellAt(1, row).text != "║" || s.CellAt(80, row).text != "║") {
      return fail("a side border is gone on row " + std::to_string(row));
    }
  }
  if (s.RowText(24) != "╚" + Repeat("═", 78) + "╝") return fail("the bottom border is gone");
  const std::string status = Padded(" Betöltés : " + archive_path, 61) + "break : any key";
  if (s.RowTrimmed(25) != status) {
    return fail("the status row is \"" + s.RowTrimmed(25) + "\", want \"" + status + "\"");
  }

  // The ranges run left, top, right, bottom. Top and bottom rows include the corners, so the side
  // columns are checked from row 2 to 23.
  for (auto check : {CellsHaveColours(s, 1, 1, 80, 1, kYellow, kBlack),
                     CellsHaveColours(s, 1, 2, 1, 23, kYellow, kBlack),
                     CellsHaveColours(s, 80, 2, 80, 23, kYellow, kBlack),
                     CellsHaveColours(s, 1, 24, 80, 24, kYellow, kBlack),
                     CellsHaveColours(s, 1, 25, 80, 25, kYellow, kBlue)}) {
    if (!check) return check;
  }
  return ::testing::AssertionSuccess();
}

bool ShowsLoadingFrame(const VtScreen& s, const std::string& archive_path) {
  // The frame is accepted in place or scrolled up by one row. With shift 0 the bottom border is on
  // row 24 and the status on 25; with shift 1 they are on 23 and 24, and the sides start at row 1.
  for (int shift : {0, 1}) {
    const int bottom = 24 - shift;
    bool sides = true;
    for (int row = 2 - shift; row < bottom; ++row)
      sides = sides && s.RowText(row, 1, 1) == "║" && s.RowText(row, 80, 80) == "║";
    // Once scrolled, the top border has left the screen and cannot be asked for.
    const bool top = shift == 1 || (s.RowText(1, 1, 1) == "╔" && s.RowText(1, 80, 80) == "╗");
    if (sides && top && s.RowText(bottom, 1, 1) == "╚" && s.RowText(bottom, 80, 80) == "╝" &&
        s.RowTrimmed(bottom + 1).rfind(" Betöltés : " + archive_path, 0) == 0)
      return true;
  }
  return false;
}

std::string InnerRow(const VtScreen& screen, int r) {
  // Inner row 1 is screen row 2, since the border takes row 1, and columns 1 and 80 are left out
  // for the same reason.
  std::string text = screen.RowText(r + 1, 2, 79);
  // On a blank row find_last_not_of gives npos, and adding 1 wraps to 0, so the whole text is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

::testing::AssertionResult InnerAreaIs(const VtScreen& screen,
                                       const std::vector<std::string>& rows) {
  for (int r = 1; r <= 22; ++r) {
    const std::size_t index = static_cast<std::size_t>(r - 1);
    // Rows past the end of the list must be blank. Entries beyond the 22nd are not compared.
    const std::string want = index < rows.size() ? rows[index] : "";
    const std::string have = InnerRow(screen, r);
    if (have != want) {
      return ::testing::AssertionFailure()
             << "inner row " << r << " is \"" << have << "\", want \"" << want << "\"\n"
             << screen.Dump();
    }
  }
  return ::testing::AssertionSuccess();
}

TitleOutput TitlesIn(const std::string& out) {
  static const std::string kSetTitle = "\x1b]2;";
  TitleOutput found;
  for (std::size_t from = out.find(kSetTitle); from != std::string::npos;
       from = out.find(kSetTitle, from + 1)) {
    const std::size_t end = out.find('\a', from);
    // A title without its closing BEL is left out, and the search ends there.
    if (end == std::string::npos) break;
    // In "ab\x1b]2;Hi\a" the sequence starts at 2 and BEL is at 8, so the length is 8 - 2 - 4 = 2,
    // "Hi". titles and at grow together: at[i] is the offset where titles[i] starts its sequence.
    found.titles.push_back(out.substr(from + kSetTitle.size(), end - from - kSetTitle.size()));
    found.at.push_back(from);
  }
  return found;
}

std::string Joined(const std::vector<std::string>& titles) {
  std::string all;
  // One indented title per line, ready for a failure message; an empty list gives an empty string.
  for (const std::string& t : titles) all += "  " + t + "\n";
  return all;
}

}  // namespace ktest
