#include "pc/network_line/liveness_check.h"

namespace pc {

void LivenessCheck::Start(std::int64_t now, std::uint64_t raw_in) {
  heard_at_ = now;
  heard_raw_ = raw_in;
}

void LivenessCheck::Asked(std::int64_t now, std::uint64_t raw_in) {
  question_out_ = true;
  asked_at_ = now;
  raw_at_question_ = raw_in;
}

bool LivenessCheck::QuestionDue(std::int64_t now) const {
  return !question_out_ && now - heard_at_ >= kQuietBeforeQuestionMicros;
}

void LivenessCheck::Heard(std::int64_t now, std::uint64_t raw_in) {
  if (raw_in != heard_raw_) {
    heard_raw_ = raw_in;
    heard_at_ = now;
  }
  if (question_out_ && raw_in != raw_at_question_) question_out_ = false;
}

bool LivenessCheck::Unanswered(std::int64_t now) const {
  return question_out_ && now - asked_at_ >= kReplyMicros;
}

std::string LivenessCheck::LostReason() const {
  return "the server stopped answering (no reply to a request within 5 seconds)";
}

}  // namespace pc
