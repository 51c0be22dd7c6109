// The overview's keys, decoded as kavendo decodes its own (pc::KeyDecoder:
// CSI and SS3 arrows, PgUp/PgDn, Home/End, the keypad), with no clock of its
// own: digits typed within a moment make one number (job 12 of 12), a number
// that no further digit could extend goes at once; the arrows, j/k, PgUp/PgDn
// and Home/End move the selection or scroll the summary. The caller wakes
// OnTime at NextWake(), which is set only while a number or a key sequence
// waits for more.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/codepage.h"
#include "pc/keyboard/key_decoder.h"
#include "view/overview_rows.h"

namespace fleet {

class OverviewKeys {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kDigitWait = std::chrono::milliseconds(700);
  // kavendo's own ESC delay when ESCDELAY does not say.
  static constexpr auto kEscDelay = std::chrono::milliseconds(25);

  struct Action {
    std::optional<std::size_t> go_to;  // the job whose window to show
    bool leave = false;                // q
  };

  explicit OverviewKeys(Clock::duration esc_delay = kEscDelay,
                        const pc::CodePage& code_page = pc::CodePageNumbered(437));

  // `jobs` is the number of jobs, `summary_lines` the final summary's when it
  // is shown (0 while the list is).
  Action OnKeys(std::string_view bytes, Clock::time_point now, std::size_t jobs,
                std::size_t summary_lines);
  // A number waiting for a further digit goes once the moment has passed; an
  // ESC whose sequence never came is taken alone once the ESC delay has.
  Action OnTime(Clock::time_point now);
  // When OnTime has something to do; nullopt while nothing waits.
  std::optional<Clock::time_point> NextWake() const;

  const OverviewView& View() const { return view_; }
  OverviewView& View() { return view_; }

 private:
  void Take(const std::vector<pc::KeyStroke>& keys, Clock::time_point now, Action& action);
  void Move(long rows);
  void Select(std::size_t job);
  std::optional<std::size_t> Number();

  pc::KeyDecoder decoder_;
  Clock::duration esc_delay_;
  Clock::time_point partial_since_;
  std::size_t jobs_ = 0;
  std::size_t summary_lines_ = 0;
  OverviewView view_;
  std::string digits_;
  Clock::time_point digits_at_;
};

}  // namespace fleet
