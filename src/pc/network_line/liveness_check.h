// The liveness check of an RFC 2217 line: a line that has been quiet for 3 s
// asks the server something (its baud rate), and a server that froze, or a
// relay that stopped forwarding, never answers. Whatever the server sends
// after the question counts as its answer.
//
// A slow link is not a dead one: the answer's deadline is three times the
// longest round trip the connection has shown (its connect, and the time each
// earlier question waited for its answer), and never below 5 s.
//
//   check.Start(now, raw_in, connect)   the connection stands, `connect`
//                                   microseconds after it was begun
//   check.Asked(now, raw_in)        a question went out
//   check.QuestionDue(now)          none is out and the line was quiet 3 s
//   check.Heard(now, raw_in)        after each round of events: the bytes read
//                                   from the socket so far
//   check.Unanswered(now)           the question has waited past its deadline
//   check.Answered()                no question is out
//   check.NextMoment()              when one of the two falls due, for the
//                                   wait's timer
#pragma once

#include <cstdint>
#include <string>

namespace pc {

class LivenessCheck {
 public:
  static constexpr std::int64_t kQuietBeforeQuestionMicros = 3'000'000;
  static constexpr std::int64_t kLeastReplyMicros = 5'000'000;
  static constexpr int kRoundTripsPerReply = 3;

  void Start(std::int64_t now, std::uint64_t raw_in, std::int64_t connect_micros);
  void Asked(std::int64_t now, std::uint64_t raw_in);
  bool QuestionDue(std::int64_t now) const;
  void Heard(std::int64_t now, std::uint64_t raw_in);
  bool Unanswered(std::int64_t now) const;
  // No question is waiting for its answer.
  bool Answered() const { return !question_out_; }
  // When the check next has something to do: the question's deadline while
  // one is out, else the moment the line has been quiet long enough to ask.
  std::int64_t NextMoment() const {
    return question_out_ ? asked_at_ + reply_micros_ : heard_at_ + kQuietBeforeQuestionMicros;
  }
  // The deadline the next question's answer gets.
  std::int64_t ReplyMicros() const;
  // Why the line is lost when the question went unanswered, with the deadline
  // it had.
  std::string LostReason() const;

 private:
  std::int64_t heard_at_ = 0;
  std::uint64_t heard_raw_ = 0;
  bool question_out_ = false;
  std::int64_t asked_at_ = 0;
  std::uint64_t raw_at_question_ = 0;
  std::int64_t longest_round_trip_ = 0;
  std::int64_t reply_micros_ = kLeastReplyMicros;  // the question out now
};

}  // namespace pc
