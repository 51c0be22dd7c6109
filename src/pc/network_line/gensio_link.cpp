// The connection itself: opening one stack, libgensio's events, data in and
// out, the line settings over RFC 2217, the waits and the close.
#include <gensio/gensio.h>
#include <gensio/sergensio.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/line/clean_start.h"
#include "pc/network_line/gensio_connection.h"
#include "pc/network_line/socket_options.h"
#include "pc/network_line/telnet_look.h"

namespace pc {

namespace {

// Once TCP stands, libgensio's telnet client waits up to 4 seconds for the
// server to take COM-PORT-OPTION, which gets its own time.
constexpr std::int64_t kNegotiationMicros = 5'000'000;
constexpr std::int64_t kCloseMicros = 1'000'000;

unsigned SerialParity(Parity parity) {
  switch (parity) {
    case Parity::kOdd:
      return SERGENSIO_PARITY_ODD;
    case Parity::kEven:
      return SERGENSIO_PARITY_EVEN;
    case Parity::kMark:
      return SERGENSIO_PARITY_MARK;
    case Parity::kSpace:
      return SERGENSIO_PARITY_SPACE;
    case Parity::kNone:
      break;
  }
  return SERGENSIO_PARITY_NONE;
}

}  // namespace

// libgensio names some system errors (refused, host unreachable) but leaves
// "no route to the network" as "see logs".
std::string ReasonOf(int err) {
  if (err == GE_OSERR) return "could not connect (no route to the network?)";
  if (err == GE_TIMEDOUT) return "the network stopped answering (connection timed out)";
  return gensio_err_to_str(err);
}

GensioLink::GensioLink(Loop& loop, const NetworkAddress& address) : loop_(loop), address_(address) {
  loop_.sockets.push_back(&socket_);
}

GensioLink::~GensioLink() {
  Close();
  std::erase(loop_.sockets, &socket_);
}

void GensioLink::SetBaud(std::uint32_t baud) {
  if (sio_ != nullptr) sergensio_baud(sio_, static_cast<int>(baud), nullptr, nullptr);
}

void GensioLink::SetDataSize(unsigned bits) {
  if (sio_ != nullptr) sergensio_datasize(sio_, static_cast<int>(bits), nullptr, nullptr);
}

void GensioLink::SetParity(Parity parity) {
  if (sio_ != nullptr)
    sergensio_parity(sio_, static_cast<int>(SerialParity(parity)), nullptr, nullptr);
}

void GensioLink::SetStopBits(unsigned bits) {
  if (sio_ != nullptr) sergensio_stopbits(sio_, static_cast<int>(bits), nullptr, nullptr);
}

void GensioLink::SetBreak(bool on) {
  if (sio_ != nullptr)
    sergensio_sbreak(sio_, on ? SERGENSIO_BREAK_ON : SERGENSIO_BREAK_OFF, nullptr, nullptr);
}

void GensioLink::SetDtr(bool on) {
  if (sio_ != nullptr)
    sergensio_dtr(sio_, on ? SERGENSIO_DTR_ON : SERGENSIO_DTR_OFF, nullptr, nullptr);
}

void GensioLink::SetRts(bool on) {
  if (sio_ != nullptr)
    sergensio_rts(sio_, on ? SERGENSIO_RTS_ON : SERGENSIO_RTS_OFF, nullptr, nullptr);
}

WaitEnd GensioLink::WaitBreakable(std::int64_t& deadline, const std::function<bool()>& done) {
  return pc::WaitWithOperator(loop_, deadline, done, [this] {
    AfterRound();
    return budget_.PausedUntil();
  });
}

bool GensioLink::Open(const std::string& stack, std::int64_t deadline, std::string& reason,
                      bool& try_next, void (*while_opening)(void*), void* data) {
  try_next = false;
  const std::int64_t begun = NowMicros();
  loop_.opening = &socket_;
  int err = str_to_gensio(stack.c_str(), loop_.os, Event, this, &io_);
  if (err == 0) {
    err = gensio_open(
        io_,
        [](gensio*, int error, void* link_data) {
          auto* link = static_cast<GensioLink*>(link_data);
          link->open_done_ = true;
          link->open_error_ = error;
        },
        this);
  }
  loop_.opening = nullptr;
  if (err != 0) {
    reason = ReasonOf(err);
    return false;
  }
  if (while_opening != nullptr) while_opening(data);
  // Once TCP stands, the telnet negotiation has time of its own.
  bool established = false;
  const WaitEnd end = WaitBreakable(deadline, [&] {
    if (!established && socket_.iod != nullptr &&
        SocketEstablished(loop_.os->iod_get_fd(socket_.iod))) {
      established = true;
      deadline = std::max(deadline, NowMicros() + kNegotiationMicros);
    }
    return open_done_;
  });
  if (end == WaitEnd::kKey) {
    reason = "connecting given up at a key";
    return false;
  }
  if (end == WaitEnd::kDeadline) {
    reason = "no answer within " + std::to_string(kConnectMicros / 1000000) + " seconds";
    return false;
  }
  if (open_error_ != 0) {
    // A server that speaks and closes can end the telnet negotiation too.
    const std::string words = ServerWords(socket_.first_bytes, address_.rfc2217);
    reason =
        open_error_ == GE_REMCLOSE && !words.empty() ? ClosedSaying(words) : ReasonOf(open_error_);
    try_next = open_error_ == GE_CONNREFUSE || open_error_ == GE_HOSTDOWN ||
               open_error_ == GE_NOTFOUND || open_error_ == GE_OSERR;
    return false;
  }
  const std::int64_t now = NowMicros();
  connect_micros_ = now - begun;
  liveness_.Start(now, socket_.raw_in, connect_micros_);
  budget_.Start(now);
  return CheckServerKind(reason);
}

int GensioLink::Read(int err, const unsigned char* buf, gensiods* buflen) {
  if (err != 0) {
    Lose(ReasonOf(err));
    SetReading(false);
    return 0;
  }
  // Only while the UART can take a byte: a flood waits in the server's buffers.
  if (!arrivals.empty() && !Looking()) {
    *buflen = 0;
    SetReading(false);
    return 0;
  }
  data_in_ += *buflen;
  for (gensiods i = 0; i < *buflen; ++i) arrivals.push_back({true, buf[i], 0});
  if (watching_for_telnet_ && arrivals.size() >= 2) {
    if (LooksLikeTelnet(arrivals)) {
      SetReading(false);
    } else {
      watching_for_telnet_ = false;
    }
  }
  return 0;
}

int GensioLink::Event(gensio*, void* user, int event, int err, unsigned char* buf, gensiods* buflen,
                      const char* const*) {
  auto* link = static_cast<GensioLink*>(user);
  switch (event) {
    case GENSIO_EVENT_READ:
      return link->Read(err, buf, buflen);
    case GENSIO_EVENT_WRITE_READY:
      link->Flush();
      return 0;
    case GENSIO_EVENT_SER_LINESTATE: {
      const unsigned state = *reinterpret_cast<unsigned*>(buf);
      // The notification has the line status register's layout.
      const auto errors = static_cast<std::uint8_t>(state & kLsrErrorBits);
      if (errors != 0) link->arrivals.push_back({false, 0, errors});
      return 0;
    }
    default:
      return GE_NOTSUP;
  }
}

void GensioLink::AskIfQuiet() {
  if (sio_ == nullptr || lost || !liveness_.QuestionDue(NowMicros())) return;
  // No callback: libgensio would keep its record of one asked at the close.
  if (sergensio_baud(sio_, 0, nullptr, nullptr) != 0) return;
  liveness_.Asked(NowMicros(), socket_.raw_in);
}

void GensioLink::SetReading(bool on) {
  if (io_ == nullptr || on == reading_) return;
  reading_ = on;
  gensio_set_read_callback_enable(io_, on);
  if (on && socket_.closed && !lost) BringHeldError();
}

// libgensio 2.6.2 keeps an error that came while reading was off (a server that
// hung up behind its last bytes, its socket closed since) and does not tell of
// it when reading is turned on again: the gensio of the stack that met it
// holds it. An event of another kind on it brings it up as a read; each is
// asked, the socket's own first.
void GensioLink::BringHeldError() {
  std::vector<gensio*> stack{io_};
  while (gensio* child = gensio_get_child(io_, static_cast<unsigned>(stack.size())))
    stack.push_back(child);
  for (auto level = stack.rbegin(); level != stack.rend(); ++level)
    gensio_set_write_callback_enable(*level, true);
}

void GensioLink::AfterRound() {
  const std::int64_t now = NowMicros();
  liveness_.Heard(now, socket_.raw_in);
  if (liveness_.Unanswered(now)) Lose(liveness_.LostReason());
  budget_.Count(now, socket_.raw_in, data_in_);
  const bool telnet_held = watching_for_telnet_ && LooksLikeTelnet(arrivals);
  SetReading(open_done_ && !lost && !telnet_held && now >= budget_.PausedUntil() &&
             (arrivals.empty() || Looking()));
}

void GensioLink::Flush() {
  while (!unsent_.empty() && !lost) {
    const std::uint8_t byte = unsent_.front();
    gensiods count = 0;
    const int err = gensio_write(io_, &count, &byte, 1, nullptr);
    if (err != 0) return Lose(ReasonOf(err));
    if (count == 0) break;
    unsent_.pop_front();
  }
  gensio_set_write_callback_enable(io_, !unsent_.empty() && !lost);
}

void GensioLink::Write(std::uint8_t byte) {
  if (io_ == nullptr || lost) return;
  // The last look before the first byte goes out.
  if (!TelnetLookPassed()) return;
  unsent_.push_back(byte);
  Flush();
}

void GensioLink::DiscardInput(std::int64_t quiet, std::int64_t most) {
  // What the server sent so far is looked at for telnet first, then dropped.
  if (io_ == nullptr || lost || !TelnetLookPassed()) return;
  if (sio_ != nullptr) sergensio_flush(sio_, SERGENSIO_FLUSH_RCV_BUFFER);
  arrivals.clear();
  AfterRound();
  DropUntilQuiet(quiet, most, [this](std::int64_t moment) {
    // A signal is for the system's next call to serve.
    if (lost || !ServiceOnce(loop_, moment - NowMicros())) return Dropped::kStop;
    const bool some = !arrivals.empty();
    arrivals.clear();
    AfterRound();
    return some ? Dropped::kSome : Dropped::kNothing;
  });
}

PollEnd GensioLink::Wait(std::int64_t deadline, int wake_fd, bool& key) {
  SetWatch(loop_, loop_.key, wake_fd);
  Arm(loop_, loop_.key);
  Arm(loop_, loop_.signal);
  AskIfQuiet();
  AfterRound();
  const std::size_t before = arrivals.size();
  const auto happened = [&] { return arrivals.size() != before || lost || loop_.key.ready; };
  // libgensio's own events (a telnet reply, a timer) also end a round: go on
  // until one of ours, a signal or the deadline. A round ends too when a pause
  // of reading ends or the liveness question falls due (to ask, or to give up).
  PollEnd end = PollEnd::kDeadline;
  for (std::int64_t now = NowMicros(); now < deadline; now = NowMicros()) {
    AskIfQuiet();
    std::int64_t until = deadline;
    const std::int64_t paused_until = budget_.PausedUntil();
    if (paused_until > now) until = std::min(until, paused_until);
    const std::int64_t liveness = sio_ != nullptr && !lost ? liveness_.NextMoment() : kNoDeadline;
    if (liveness > now) until = std::min(until, liveness);
    const bool uncut = ServiceOnce(loop_, until - now);
    AfterRound();
    if (!uncut) {
      end = PollEnd::kInterrupted;
      break;
    }
    if (happened()) {
      end = PollEnd::kReady;
      break;
    }
  }
  key = loop_.key.ready;
  return end;
}

void GensioLink::Close() {
  if (io_ == nullptr) return;
  SetReading(false);
  gensio_set_write_callback_enable(io_, false);
  const int err = gensio_close(
      io_, [](gensio*, void* data) { static_cast<GensioLink*>(data)->closed_ = true; }, this);
  if (err == 0) {
    const std::int64_t deadline = NowMicros() + kCloseMicros;
    for (std::int64_t now = NowMicros(); !closed_ && now < deadline; now = NowMicros())
      ServiceOnce(loop_, deadline - now);
  }
  gensio_free(io_);
  io_ = nullptr;
  sio_ = nullptr;
  socket_.iod = nullptr;
}

}  // namespace pc
