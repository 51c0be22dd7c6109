// What the overview says: a job's row, the counts, the final summary, as the
// 80x25 screen's rows of UTF-8 text, and which row is highlighted.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "state/state.h"

namespace fleet {

inline constexpr std::size_t kOverviewWidth = 80;
inline constexpr std::size_t kOverviewHeight = 25;
// Rows above the list (heading, counts, log, column names) and below it (a
// blank and the hints).
inline constexpr std::size_t kListTop = 4;
inline constexpr std::size_t kListRows = kOverviewHeight - kListTop - 2;
// The summary's rows: below the heading, counts and log, above the hints.
inline constexpr std::size_t kSummaryTop = 3;
inline constexpr std::size_t kSummaryRows = kOverviewHeight - kSummaryTop - 2;

// What a job's row says: its progress, that it waits for the operator and in
// which window (job N runs in window N), or how it ended.
std::string JobState(const FleetState& state, std::size_t index);

// The echo mismatches of a job so far, from its log line or its title; "" when
// none is known yet.
std::string EchoCount(const JobRun& run);

struct OverviewView {
  std::size_t first = 0;     // the list's first row shown
  std::size_t selected = 0;  // the job picked with the arrows
  std::size_t summary_first = 0;
  std::string size_note;  // SizeNote() of a small client, "" for none
};

// Whether the overview shows the final summary rather than the list.
bool ShowsSummary(const FleetState& state);

// The lines the summary view scrolls through.
std::vector<std::string> SummaryLines(const FleetState& state);

// "terminal 70×20; 80×25 needed".
std::string SizeNote(int columns, int rows);

// The overview's 80x25 screen as rows of text, each at most 80 characters.
std::vector<std::string> OverviewRows(const FleetState& state, const OverviewView& view);

// The row of OverviewRows shown in reverse video: the selected job's, none
// while the summary is shown.
std::optional<std::size_t> HighlightedRow(const FleetState& state, const OverviewView& view);

}  // namespace fleet
