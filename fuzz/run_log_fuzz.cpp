// The run log read back: a line written from any values parses back to those
// values as escaped, and a summary of any file (a run log, a system log's
// file, or neither) puts nothing on the terminal that could act on it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "pc/record/run_format.h"
#include "record/shop_log.h"
#include "record/summary.h"

namespace {

// Whether `text` holds a byte that would act on a terminal: a C0 control but
// the line end, or DEL.
bool ActsOnATerminal(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F) return true;
  }
  return false;
}

// The next piece of the input, up to a 0 byte.
std::string Piece(std::string_view& rest) {
  const std::size_t end = rest.find('\0');
  std::string piece(rest.substr(0, end));
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return piece;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  for (const std::size_t width : {std::size_t{0}, std::size_t{80}}) {
    const std::string table = fleet::SummaryTable(fleet::RowsOfLog(input, {}), width);
    FUZZ_CHECK(!ActsOnATerminal(table));
  }

  // The input's first pieces as a run's values, written and read back.
  std::string_view rest = input;
  pc::RunLogRecord record;
  record.time = "2026-12-31T09:04:05+01:00";
  record.archive = Piece(rest);
  record.machine = Piece(rest);
  record.device = Piece(rest);
  record.end = Piece(rest);
  if (record.end.empty()) record.end = "completed";
  record.port = "COM2:";
  const std::optional<pc::LogEntry> entry = pc::ParseLogLine(pc::RunLogText(record));
  FUZZ_CHECK(entry.has_value());
  FUZZ_CHECK(entry->Field("archive") == pc::LoggedText(record.archive));
  FUZZ_CHECK(entry->Field("device") == pc::LoggedText(record.device));
  FUZZ_CHECK(entry->Field("end") == pc::LoggedText(record.end));
  if (!record.machine.empty())
    FUZZ_CHECK(entry->Field("machine") == pc::LoggedText(record.machine));
  return 0;
}
