#include "pc/run_record.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "pc/display/terminal.h"
#include "pc/dos/dos_files.h"
#include "pc/text_escape.h"

namespace pc {

namespace {

// A title a few times a second reads as live and costs the byte loop nothing.
constexpr std::int64_t kTitleEveryMicros = 250000;

RunProgress progress;
std::int64_t first_byte_micros = -1;
std::int64_t last_title_micros = 0;

std::int64_t NowMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string Kilobytes(std::int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1024.0);
  return text;
}

std::string Counts(const RunProgress& p) {
  if (p.size < 0) return Kilobytes(p.sent) + " KB";
  return Kilobytes(p.sent) + "/" + Kilobytes(p.size) + " KB";
}

std::string Rate(std::int64_t bytes, std::int64_t micros) {
  const double per_second = static_cast<double>(bytes) * 1e6 / static_cast<double>(micros);
  char text[32];
  if (per_second < 1024.0) {
    std::snprintf(text, sizeof text, "%.0f B/s", per_second);
  } else {
    std::snprintf(text, sizeof text, "%.1f KB/s", per_second / 1024.0);
  }
  return text;
}

// Each byte goes out and comes back as an echo: two frames on the line.
std::string TimeLeft(const RunProgress& p) {
  const std::int64_t left = std::max<std::int64_t>(0, p.size - p.sent);
  const std::int64_t bits = left * 2 * p.frame_bits;
  const std::int64_t baud = std::max<std::uint32_t>(p.baud, 1);
  const std::int64_t seconds = (bits + baud - 1) / baud;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld left", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

void ShowTitle() {
  if (first_byte_micros >= 0) progress.sending_micros = NowMicros() - first_byte_micros;
  TerminalSetTitle(ProgressTitle(progress));
  last_title_micros = NowMicros();
}

}  // namespace

std::string ProgressTitle(const RunProgress& p) {
  std::string title = "kavendo " + EscapedText(p.port) + " " + EscapedText(BaseName(p.archive));
  switch (p.phase) {
    case RunPhase::kStarting:
      break;
    case RunPhase::kWaitingForDevice:
      title += " waiting for the device";
      break;
    case RunPhase::kSending: {
      if (p.size > 0)
        title += " " + std::to_string(std::min<std::int64_t>(100, p.sent * 100 / p.size)) + "%";
      title += " " + Counts(p);
      if (p.sent > 0 && p.sending_micros > 0) title += " " + Rate(p.sent, p.sending_micros);
      if (p.size >= 0) title += " " + TimeLeft(p);
      break;
    }
    case RunPhase::kClosing:
      title += " closing handshake " + Counts(p);
      break;
    case RunPhase::kDone:
      title += " done " + Kilobytes(p.sent) + " KB";
      break;
    case RunPhase::kBreak:
      title += " break at " + Counts(p);
      break;
    case RunPhase::kNoEndMark:
      title += " no end mark (EOT) after " + Counts(p);
      break;
  }
  return title;
}

void NoteRunNames(std::string_view archive_path, std::string_view port_name) {
  progress.archive = archive_path;
  progress.port = port_name;
  ShowTitle();
}

void NoteArchiveFile(const TextFile& file) {
  struct stat st {};
  progress.size = fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

void NoteRunPhase(RunPhase phase) {
  progress.phase = phase;
  ShowTitle();
}

void NoteArchiveByteSent() {
  ++progress.sent;
  const std::int64_t now = NowMicros();
  if (first_byte_micros < 0) first_byte_micros = now;
  if (now - last_title_micros >= kTitleEveryMicros) ShowTitle();
}

void NoteLineSpeed(std::uint32_t baud, int frame_bits) {
  if (baud != 0) progress.baud = baud;
  progress.frame_bits = frame_bits;
}

const RunProgress& TheRunProgress() {
  return progress;
}

}  // namespace pc
