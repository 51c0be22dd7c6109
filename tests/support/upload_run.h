// Helpers for end-to-end runs of an upload: the program started on an archive
// in a scratch folder with COM2 pointed at a test's line, the device's
// transcript read back, the line watched while the screen keeps being read, and
// the screen replayed to a moment that has passed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exit_status.h"
#include "pty_pair.h"
#include "pty_process.h"
#include "temp_files.h"
#include "vt_screen.h"

namespace ktest {

inline constexpr int kBlack = 0;
inline constexpr int kBlue = 1;
inline constexpr int kLightGreen = 10;
inline constexpr int kYellow = 14;

// Alt+D as a terminal sends it. Its two-part keystroke ends in scan code 32,
// which a wait for Space takes as Space.
inline constexpr std::string_view kAltD =
    "\x1b"
    "d";
// Alt+] as a terminal sends it: its second half is scan code 27, which the info
// screen's wait for ESC takes as ESC.
inline constexpr std::string_view kAltRightBracket = "\x1b]";

// `<program> <archive> com2:` from `dir`, drive C: there too, COM2 at `line_path`.
PtyOptions UploadRun(const std::string& program, const TempDir& dir, const std::string& archive,
                     const std::string& line_path);

struct Banners {
  std::string title;
  std::string closing;
};
// The banners' plain wording from tools/banner_texts.txt under `source_dir`.
Banners BannerWording(const std::string& source_dir);

struct LineEvent {
  std::int64_t micros = 0;
  char direction = 0;  // '<' from the system, '>' to it
  std::uint8_t byte = 0;
};

std::vector<LineEvent> ReadTranscript(const std::filesystem::path& path);
// "<10 >12 <12 ...", for comparisons that show themselves when they fail.
std::string Describe(const std::vector<LineEvent>& events);

// The test's own end of a line it plays, read while the program's screen keeps
// being read, so that the program never blocks on its output.
class PlayedLine {
 public:
  explicit PlayedLine(PtyPair& line) : line_(line) {}

  // The next `count` bytes, or fewer if `timeout` passed first; bytes that
  // came with them are kept for the next read.
  std::string Next(PtyProcess& run, std::size_t count = 1,
                   std::chrono::milliseconds timeout = kDefaultTimeout);
  // Everything that is there or arrives during `duration`.
  std::string Listen(PtyProcess& run, std::chrono::milliseconds duration);
  void Write(std::string_view bytes) { line_.Write(bytes); }

 private:
  PtyPair& line_;
  std::string pending_;
};

// Reads the program's screen for the whole of `duration` (PtyProcess::Pump
// stops at the first quiet moment), so that a test can see nothing happen.
void Watch(PtyProcess& run, std::chrono::milliseconds duration);

// A fresh terminal fed `output` one byte at a time, stopped at the first moment
// `reached` holds: a screen the program showed only briefly. Null if never.
std::unique_ptr<VtScreen> ReplayUntil(const std::string& output,
                                      const std::function<bool(const VtScreen&)>& reached);

// The loading screen's frame with `title` (yellow on black) and its status row
// for `archive_path` (yellow on blue) stand unchanged.
::testing::AssertionResult FrameAndStatusRowStand(const VtScreen& screen, const std::string& title,
                                                  const std::string& archive_path);

// Row `r` (1 to 22) of the inner area, without trailing blanks.
std::string InnerRow(const VtScreen& screen, int r);

// The inner area's rows from the first, exactly `rows`; the others are blank.
::testing::AssertionResult InnerAreaIs(const VtScreen& screen,
                                       const std::vector<std::string>& rows);

// `text` as written from the left edge of a window `width` columns wide whose
// first column is `left`, starting on screen row `top` and wrapping at its edge.
bool ShowsWrappedText(const VtScreen& screen, const std::string& text, int left, int width,
                      int top);

}  // namespace ktest
