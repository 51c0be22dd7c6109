/*
 * Turns typed bytes and passing time into an action for the caller and a moved view. OnKeys and
 * OnTime both send decoded strokes through Take, which gathers digits, sets the action or calls
 * Move; both then pass a chosen job to Select so that the list follows it. OnTime works with the
 * job and summary counts the last OnKeys stored.
 */
#include "view/overview_keys.h"

#include <algorithm>

namespace fleet {

namespace {

// PC scan codes of the keys without a character, as pc::KeyDecoder gives them
// (Shift keeps the plain code).
constexpr std::uint8_t kUp = 0x48, kDown = 0x50, kPgUp = 0x49, kPgDn = 0x51, kHome = 0x47,
                       kEnd = 0x4F;
// Further than any list or summary: Home and End.
constexpr long kFar = 1L << 30;

}  // namespace

OverviewKeys::OverviewKeys(Clock::duration esc_delay, const pc::CodePage& code_page)
    : decoder_(code_page), esc_delay_(esc_delay) {}

// Turns the typed number, counted from 1, into a job index and forgets the digits either way; "0"
// gives nullopt. std::stoul throws on an empty string, so digits_ must hold something here.
std::optional<std::size_t> OverviewKeys::Number() {
  const std::size_t number = std::stoul(digits_);
  digits_.clear();
  if (number < 1) return std::nullopt;
  return number - 1;
}

void OverviewKeys::Move(long rows) {
  auto moved = [&](std::size_t at, std::size_t count) {
    // Signed, so that a step up from row 0 clamps to 0 instead of wrapping; an empty list gives 0
    // too.
    const long to = std::clamp<long>(static_cast<long>(at) + rows, 0,
                                     std::max<long>(0, static_cast<long>(count) - 1));
    return static_cast<std::size_t>(to);
  };
  if (summary_lines_ > 0) {
    // How many first lines there can be: 30 lines in 20 rows give 11, so scrolling stops at 10
    // with the last line on the bottom row.
    const std::size_t last = summary_lines_ > kSummaryRows ? summary_lines_ - kSummaryRows + 1 : 1;
    view_.summary_first = moved(view_.summary_first, last);
    return;
  }
  if (jobs_ > 0) Select(moved(view_.selected, jobs_));
}

// A job gone to by its number is selected, and its row brought into the list.
void OverviewKeys::Select(std::size_t job) {
  if (job >= jobs_) return;
  view_.selected = job;
  if (view_.selected < view_.first) view_.first = view_.selected;
  // With 19 rows shown from job 0, selecting index 19 makes first 1, just far enough to show it.
  if (view_.selected >= view_.first + kListRows) view_.first = view_.selected + 1 - kListRows;
}

void OverviewKeys::Take(const std::vector<pc::KeyStroke>& keys, Clock::time_point now,
                        Action& action) {
  const long page = static_cast<long>(summary_lines_ > 0 ? kSummaryRows : kListRows);
  for (const pc::KeyStroke& key : keys) {
    const char c = static_cast<char>(key.ch);
    if (key.ctrl_break) continue;
    if (c >= '0' && c <= '9') {
      // With 12 jobs a "1" waits, since 10 is not past 12, while a "2" goes at once. Four digits
      // end a number too, so leading zeros cannot pile up.
      digits_ += c;
      digits_at_ = now;
      // No longer number could follow: go at once.
      if (std::stoul(digits_) * 10 > jobs_ || digits_.size() >= 4) action.go_to = Number();
    } else if (c == '\r') {
      if (!digits_.empty()) {
        action.go_to = Number();
      } else if (summary_lines_ == 0) {
        action.go_to = view_.selected;
      }
    } else if (c == 'q' || c == 'Q') {
      action.leave = true;
    } else if (c == 'k') {
      Move(-1);
    } else if (c == 'j') {
      Move(1);
    } else if (key.ch == 0) {
      if (key.scan == kUp) Move(-1);
      if (key.scan == kDown) Move(1);
      if (key.scan == kPgUp) Move(-page);
      if (key.scan == kPgDn) Move(page);
      if (key.scan == kHome) Move(-kFar);
      if (key.scan == kEnd) Move(kFar);
    }
  }
}

OverviewKeys::Action OverviewKeys::OnKeys(std::string_view bytes, Clock::time_point now,
                                          std::size_t jobs, std::size_t summary_lines) {
  jobs_ = jobs;
  summary_lines_ = summary_lines;
  Action action;
  std::vector<pc::KeyStroke> keys;
  const bool had_partial = decoder_.HasPartial();
  decoder_.Feed(bytes, keys);
  // Timed from when a sequence starts to wait; more bytes that leave it unfinished do not restart
  // the delay.
  if (decoder_.HasPartial() && !had_partial) partial_since_ = now;
  Take(keys, now, action);
  if (action.go_to) Select(*action.go_to);
  return action;
}

OverviewKeys::Action OverviewKeys::OnTime(Clock::time_point now) {
  Action action;
  if (decoder_.HasPartial() && now - partial_since_ >= esc_delay_) {
    std::vector<pc::KeyStroke> keys;
    decoder_.Expire(keys);
    Take(keys, now, action);
  }
  if (!digits_.empty() && now - digits_at_ >= kDigitWait) action.go_to = Number();
  if (action.go_to) Select(*action.go_to);
  return action;
}

std::optional<OverviewKeys::Clock::time_point> OverviewKeys::NextWake() const {
  std::optional<Clock::time_point> wake;
  if (decoder_.HasPartial()) wake = partial_since_ + esc_delay_;
  if (!digits_.empty() && (!wake || digits_at_ + kDigitWait < *wake))
    wake = digits_at_ + kDigitWait;
  return wake;
}

}  // namespace fleet
