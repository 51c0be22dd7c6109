/*
 * Launches a program on a pseudo-terminal with a serial line attached, collects what it sends, and
 * judges the screens it drew. UploadRun prepares the start; PlayedLine moves bytes from the line
 * into pending_ while it keeps pumping the process, so a test can take them in portions.
 * ReplayUntil feeds recorded output to a VtScreen until a wanted moment, and the checks after it
 * compare such a screen with the expected frame, status row and inner text. A failed
 * AssertionResult carries a dump of the whole screen.
 */
#include "upload_run.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "screen_expect.h"

namespace ktest {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Takes a string and not a char because a border character is several bytes in UTF-8.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

// ASCII only, so that it reads the same on the terminal.
Banners BannerWording(const std::string& source_dir) {
  std::ifstream in(source_dir + "/tools/banner_texts.txt");
  std::vector<std::string> texts;
  std::string line;
  // Blank lines and lines starting with # are skipped. Exactly two texts must remain, and their
  // order in the file decides which banner each one becomes.
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '#') texts.push_back(line);
  }
  if (texts.size() != 2) throw std::runtime_error("tools/banner_texts.txt: want two texts");
  for (const std::string& t : texts) {
    // The bytes are read as unsigned: where char is signed, a byte of 0x80 or more would be
    // negative and pass the test.
    for (unsigned char c : t) {
      if (c == '\\' || c >= 0x80) throw std::runtime_error("banner wording is not plain ASCII");
    }
  }
  return {texts[0], texts[1]};
}

PtyOptions UploadRun(const std::string& program, const TempDir& dir, const std::string& archive,
                     const std::string& line_path) {
  PtyOptions options;
  options.program = program;
  // The program is given only the device name; the path that stands behind it travels in
  // KAVENDO_COM2.
  options.args = {archive, "com2:"};
  options.env["KAVENDO_DRIVE_C"] = dir.Str();
  options.env["KAVENDO_COM2"] = line_path;
  options.cwd = dir.Str();
  return options;
}

std::vector<LineEvent> ReadTranscript(const std::filesystem::path& path) {
  std::vector<LineEvent> events;
  std::istringstream lines(ReadWholeFile(path));
  long long micros = 0;
  char direction = 0;
  std::string hex;
  // A record "1500 > 41" gives time 1500, direction '>' and byte 0x41. Reading stops at the first
  // record that lacks a field, and a third field that is no hex number makes stoul throw.
  while (lines >> micros >> direction >> hex) {
    events.push_back({micros, direction, static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16))});
  }
  return events;
}

// Byte 0x0D with direction '>' becomes ">0D". Times are left out, so two transcripts compare equal
// whatever their pace.
std::string Describe(const std::vector<LineEvent>& events) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const LineEvent& e : events) {
    if (!out.empty()) out += ' ';
    out += e.direction;
    out += kHex[e.byte >> 4];
    out += kHex[e.byte & 15];
  }
  return out;
}

// Returns fewer than count bytes only when the timeout runs out first. Surplus stays for the next
// call: with five bytes pending and a count of three, two remain and the line is not read.
std::string PlayedLine::Next(PtyProcess& run, std::size_t count,
                             std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (pending_.size() < count && Clock::now() < deadline) {
    pending_ += line_.Read(milliseconds(5));
    run.Pump(milliseconds(1));
  }
  std::string got = pending_.substr(0, count);
  pending_.erase(0, got.size());
  return got;
}

// Unlike Next, this waits out the full duration, then returns everything pending, including what
// an earlier Next left over.
std::string PlayedLine::Listen(PtyProcess& run, std::chrono::milliseconds duration) {
  const auto deadline = Clock::now() + duration;
  while (Clock::now() < deadline) {
    pending_ += line_.Read(milliseconds(5));
    run.Pump(milliseconds(1));
  }
  std::string got;
  got.swap(pending_);
  return got;
}

void Watch(PtyProcess& run, std::chrono::milliseconds duration) {
  const auto deadline = Clock::now() + duration;
  while (Clock::now() < deadline) {
    run.Pump(std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
    // Asked only after a pump, so a process that has already ended still gets one pass for its
    // last output.
    if (!run.Running()) return;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

std::unique_ptr<VtScreen> ReplayUntil(const std::string& output,
                                      const std::function<bool(const VtScreen&)>& reached) {
  auto screen = std::make_unique<VtScreen>();
  for (std::size_t i = 0; i < output.size(); ++i) {
    screen->Feed(std::string_view(output).substr(i, 1));
    if (reached(*screen)) return screen;
  }
  return nullptr;
}

::testing::AssertionResult FrameAndStatusRowStand(const VtScreen& s, const std::string& title,
                                                  const std::string& archive_path) {
  auto fail = [&](const std::string& what) {
    return ::testing::AssertionFailure() << what << "\n" << s.Dump();
  };
  // Corners, bars and blanks take 45 cells, so a title of 35 characters fills the 80 columns
  // exactly.
  const std::string top = "╔" + Repeat("═", 41) + " " + title + " ╗";
  if (s.RowText(1) != top) return fail("the top border is gone");
  for (int row = 2; row <= 23; ++row) {
    if (s.CellAt(1, row).text != "║" || s.CellAt(80, row).text != "║") {
      return fail("a side border is gone on row " + std::to_string(row));
    }
  }
  if (s.RowText(24) != "╚" + Repeat("═", 78) + "╝") return fail("the bottom border is gone");
  std::string status = " Betöltés : " + archive_path;
  std::size_t cells = 0;
  // Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx). The label is 14
  // bytes but 12 cells.
  for (unsigned char c : status) cells += (c & 0xC0) != 0x80;
  // Pads to 61 cells, so "break" starts at column 62. An eight-character path makes 20 cells and
  // gets 41 blanks. The path may take at most 49 cells.
  status += std::string(61 - cells, ' ');
  status += "break : any key";
  if (s.RowTrimmed(25) != status) {
    return fail("the status row is \"" + s.RowTrimmed(25) + "\", want \"" + status + "\"");
  }

  // The colour check covers all 80 columns of the status row, including the trailing blanks the
  // text comparison trimmed away.
  for (auto check : {CellsHaveColours(s, 1, 1, 80, 1, kYellow, kBlack),
                     CellsHaveColours(s, 1, 2, 1, 23, kYellow, kBlack),
                     CellsHaveColours(s, 80, 2, 80, 23, kYellow, kBlack),
                     CellsHaveColours(s, 1, 24, 80, 24, kYellow, kBlack),
                     CellsHaveColours(s, 1, 25, 80, 25, kYellow, kBlue)}) {
    if (!check) return check;
  }
  return ::testing::AssertionSuccess();
}

// Row r counts inside the frame: inner row 1 is screen row 2, columns 2 to 79.
std::string InnerRow(const VtScreen& screen, int r) {
  std::string text = screen.RowText(r + 1, 2, 79);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

::testing::AssertionResult InnerAreaIs(const VtScreen& screen,
                                       const std::vector<std::string>& rows) {
  for (int r = 1; r <= 22; ++r) {
    const std::size_t index = static_cast<std::size_t>(r - 1);
    // Rows past the end of the list must be blank, so a short list also asserts that nothing else
    // is shown.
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

// Expects a hard break every width characters, not at words: 112 characters at width 78 make rows
// of 78 and 34. Bytes are counted as cells, so the text must be ASCII, and width must be above
// zero for the loop to advance. Cells after the last piece are not compared.
bool ShowsWrappedText(const VtScreen& screen, const std::string& text, int left, int width,
                      int top) {
  int row = top;
  for (std::size_t from = 0; from < text.size(); from += static_cast<std::size_t>(width), ++row) {
    const std::string part = text.substr(from, static_cast<std::size_t>(width));
    if (screen.RowText(row, left, left + static_cast<int>(part.size()) - 1) != part) return false;
  }
  return true;
}

}  // namespace ktest
