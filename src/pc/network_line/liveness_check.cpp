/*
 * Works only on the times and byte totals its caller hands in, and reads neither clock nor socket
 * itself. Start sets the base, Asked opens a question and fixes its deadline, and Heard closes it
 * once the byte total has moved since the question.
 */
#include "pc/network_line/liveness_check.h"

#include <algorithm>

namespace pc {

void LivenessCheck::Start(std::int64_t now, std::uint64_t raw_in, std::int64_t connect_micros) {
  heard_at_ = now;
  heard_raw_ = raw_in;
  longest_round_trip_ = std::max(longest_round_trip_, connect_micros);
}

void LivenessCheck::Asked(std::int64_t now, std::uint64_t raw_in) {
  question_out_ = true;
  asked_at_ = now;
  raw_at_question_ = raw_in;
  reply_micros_ = ReplyMicros();
}

bool LivenessCheck::QuestionDue(std::int64_t now) const {
  return !question_out_ && now - heard_at_ >= kQuietBeforeQuestionMicros;
}

void LivenessCheck::Heard(std::int64_t now, std::uint64_t raw_in) {
  if (raw_in != heard_raw_) {
    heard_raw_ = raw_in;
    heard_at_ = now;
  }
  if (question_out_ && raw_in != raw_at_question_) {
    question_out_ = false;
    longest_round_trip_ = std::max(longest_round_trip_, now - asked_at_);
  }
}

bool LivenessCheck::Unanswered(std::int64_t now) const {
  return question_out_ && now - asked_at_ >= reply_micros_;
}

std::int64_t LivenessCheck::ReplyMicros() const {
  // A longest trip of 1 s gives the 5 s floor, one of 4 s gives 12 s.
  return std::max(kLeastReplyMicros, kRoundTripsPerReply * longest_round_trip_);
}

std::string LivenessCheck::LostReason() const {
  // In tenths of a second, rounded up, and whole seconds as such.
  const std::int64_t tenths = (reply_micros_ + 99'999) / 100'000;
  // 5'010'000 microseconds round up to 51 tenths, shown as 5.1, while 5'000'000 stay 50 and show
  // as 5.
  const std::string seconds =
      std::to_string(tenths / 10) + (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "");
  return "the server stopped answering (no reply to a request within " + seconds + " seconds)";
}

}  // namespace pc
