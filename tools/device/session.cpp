/*
 * Plays one upload from the device's side: it waits for DLE, sends bytes whose echoes it checks,
 * takes the archive up to EOT and DLE, and closes with ESC. Run goes through the phases in order,
 * while Send and Receive do the line work, record each byte and move line_free_at_, from which the
 * pacing is worked out. When a wait ends without a byte, outcome_ says why and false passes up to
 * Run. The record then still holds what came before.
 */
#include "session.h"

#include <algorithm>
#include <cstdio>

namespace device {

namespace {

constexpr std::uint8_t kEot = 0x04;
constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kChatter = '*';
constexpr std::uint8_t kDc2 = 0x12;
constexpr std::uint8_t kEsc = 0x1B;

// The system sends seven data bits, so only those are compared.
bool SameOnLine(std::uint8_t a, std::uint8_t b) {
  // 0x90 and 0x10 differ only in the top bit, which the mask drops, so they match.
  return ((a ^ b) & 0x7F) == 0;
}

class Session {
 public:
  Session(const Options& options, DeviceLine& line, Record& record)
      : options_(options),
        line_(line),
        record_(record),
        frame_(options.baud == 0
                   ? 0
                   : (std::int64_t{10} * 1000000000 + options.baud / 2) / options.baud) {}

  Outcome Run() {
    std::uint8_t byte = 0;
    // A silent device still records what it receives, but it has no way to complete: only a closed
    // line or a stop ends this loop.
    if (options_.silent) {
      for (;;) {
        if (!Receive(byte)) return outcome_;
      }
    }

    record_.phase = "start handshake";
    if (options_.chatter_ms > 0 && !Chatter()) return outcome_;
    if (!AwaitDle()) return outcome_;
    for (const std::uint8_t b : options_.before_dc2) {
      if (!SendAndCheckEcho(b, 0)) return outcome_;
    }
    if (!SendAndCheckEcho(kDc2, 0)) return outcome_;

    record_.phase = "sending phase";
    bool after_eot = false;
    for (;;) {
      if (!Receive(byte)) return outcome_;
      // Tested before the byte is stored, so the closing DLE is neither archived nor echoed. A DLE
      // without an EOT right before it is archive data.
      if (after_eot && SameOnLine(byte, kDle)) break;
      if (after_eot) std::fprintf(stderr, "kavendo-device: archive data after EOT\n");
      record_.archive.push_back(byte);
      if (options_.echo.kind != EchoMode::Kind::kNone) {
        const std::int64_t delay = std::int64_t{options_.echo_delay_ms} * 1000000;
        if (!Send(options_.echo.Apply(byte), delay)) return outcome_;
      }
      // Set anew for each byte: in 04 41 10 the 41 clears it, so the 10 is stored as data.
      after_eot = byte == kEot;
    }

    record_.phase = "closing handshake";
    for (const std::uint8_t b : options_.before_esc) {
      if (!SendAndCheckEcho(b, 0)) return outcome_;
    }
    if (!SendAndCheckEcho(kEsc, 0)) return outcome_;
    record_.phase = "complete";
    return Outcome::kComplete;
  }

 private:
  bool Ended(DeviceLine::Got got) {
    if (got == DeviceLine::Got::kByte) return false;
    outcome_ = got == DeviceLine::Got::kStopped ? Outcome::kStopped : Outcome::kClosed;
    return true;
  }

  bool Chatter() {
    std::vector<std::int64_t> sent_at;
    const DeviceLine::Got got =
        line_.Chatter(kChatter, std::int64_t{options_.chatter_ms} * 1000000, sent_at);
    // Recorded before the result is looked at, so bytes sent before a stop stay in the transcript.
    for (const std::int64_t at : sent_at)
      record_.events.push_back({at / 1000, pc::kTraceSent, kChatter});
    return !Ended(got);
  }

  bool Receive(std::uint8_t& byte) {
    std::int64_t at = 0;
    if (Ended(line_.Receive(byte, at))) return false;
    record_.events.push_back({at / 1000, pc::kTraceReceived, byte});
    // On a pseudo-terminal the byte is here the moment it was written; with
    // pacing it counts as received once its frame would have ended, after any
    // frame still ahead of it.
    line_free_at_ = std::max(at, line_free_at_) + frame_;
    return true;
  }

  // Sends after the line is free, the extra delay, and the frame of the byte
  // itself: the system could not have had it any earlier on a real line.
  bool Send(std::uint8_t byte, std::int64_t delay) {
    // At 9600 baud without extra delay, a byte read at 0 leaves the line free at 1041667, and its
    // echo is due at 2083334.
    std::int64_t at = 0;
    if (Ended(line_.SendAt(byte, line_free_at_ + delay + frame_, at))) return false;
    record_.events.push_back({at / 1000, pc::kTraceSent, byte});
    // The due time already included this byte's frame, so no frame is added here.
    line_free_at_ = at;
    return true;
  }

  bool AwaitDle() {
    std::uint8_t byte = 0;
    for (;;) {
      if (!Receive(byte)) return false;
      if (SameOnLine(byte, kDle)) return true;
      std::fprintf(stderr, "kavendo-device: 0x%02X before DLE, ignored\n", byte);
    }
  }

  // A wrong echo is only reported and the session goes on; false means that the line ended.
  bool SendAndCheckEcho(std::uint8_t byte, std::int64_t delay) {
    std::uint8_t echo = 0;
    if (!Send(byte, delay) || !Receive(echo)) return false;
    if (!SameOnLine(echo, byte)) {
      std::fprintf(stderr, "kavendo-device: sent 0x%02X in the %s, its echo came back as 0x%02X\n",
                   byte, record_.phase, echo);
    }
    return true;
  }

  const Options& options_;
  DeviceLine& line_;
  Record& record_;
  // Nanoseconds, rounded to the nearest: 9600 baud gives (10000000000 + 4800) / 9600 = 1041667.
  const std::int64_t frame_;
  std::int64_t line_free_at_ = 0;
  // Has a meaning only once a step has returned false.
  Outcome outcome_ = Outcome::kClosed;
};

}  // namespace

// Events and archive bytes are appended, so each session needs a fresh record.
Outcome RunSession(const Options& options, DeviceLine& line, Record& record) {
  return Session(options, line, record).Run();
}

}  // namespace device
