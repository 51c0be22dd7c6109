/*
 * Carries a serial line over TCP through libgensio, as telnet with RFC 2217 port control or as a
 * bare byte stream. ConnectGensio gets the one event loop shared by all links, builds a link on it
 * and blocks until the connection is open, refused or out of time. Later progress depends on
 * ServiceOnce, which Wait runs: there libgensio calls Event, which queues bytes and line errors in
 * arrivals, resumes stalled output or records a failure in lost. The keyboard's descriptor shares
 * the loop's selector, so a key can end the same wait.
 */
#include "pc/uart/gensio_link.h"

#include <gensio/gensio.h>
#include <gensio/gensio_os_funcs_public.h>
#include <gensio/gensio_unix.h>
#include <gensio/selector.h>
#include <gensio/sergensio.h>

#include <cstdint>
#include <deque>
#include <string>

#include "pc/clock.h"

namespace pc {

namespace {

// The time-out message divides this down to whole seconds.
constexpr std::int64_t kConnectMicros = 5'000'000;
constexpr std::int64_t kCloseMicros = 1'000'000;

// One event loop for every network line of the run.
struct Loop {
  selector_s* sel = nullptr;
  gensio_os_funcs* os = nullptr;
  int key_fd = -1;  // on the selector
  // Its read handler stays armed between rests until it fires, which spares two
  // selector calls a byte.
  bool key_armed = false;
  // Cleared at the start of each Wait, so it speaks only of the present one.
  bool key_ready = false;
};

// Notes the key without reading it, then disarms itself: the unread byte would otherwise make
// every following select return at once.
void KeyReadable(int fd, void* data) {
  Loop& loop = *static_cast<Loop*>(data);
  loop.key_ready = true;
  // Level-triggered: the key stays unread until the system looks.
  sel_set_fd_read_handler(loop.sel, fd, SEL_FD_HANDLER_DISABLED);
  loop.key_armed = false;
}

Loop* TheLoop(std::string& reason) {
  static Loop loop;
  static int error = -1;
  // -1 means not tried yet; after a success the error stays 0 and later calls return the same
  // loop.
  if (error < 0) {
    // Single-threaded, so no wake-up signal.
    error = sel_alloc_selector_nothread(&loop.sel);
    if (error == 0) error = gensio_unix_funcs_alloc(loop.sel, 0, &loop.os);
    if (error != 0) reason = "cannot start the network event loop";
  }
  return error == 0 ? &loop : nullptr;
}

// Watches `fd` for a key during the rests; -1 for none.
void WatchKey(Loop& loop, int fd) {
  // An unchanged descriptor keeps its handler and armed state, so repeated waits need no new
  // registration.
  if (fd == loop.key_fd) return;
  if (loop.key_fd >= 0) sel_clear_fd_handlers_norpt(loop.sel, loop.key_fd);
  loop.key_fd = -1;
  loop.key_armed = false;
  if (fd >= 0 &&
      sel_set_fd_handlers(loop.sel, fd, &loop, KeyReadable, nullptr, nullptr, nullptr) == 0) {
    loop.key_fd = fd;
  }
}

// Runs events once for up to `micros`; false when the wait was cut by a signal.
bool ServiceOnce(Loop& loop, std::int64_t micros) {
  // gensio_time takes seconds and nanoseconds: 1250000 microseconds become 1 and 250000000.
  gensio_time timeout{micros / 1000000, static_cast<int>(micros % 1000000) * 1000};
  return gensio_os_funcs_service(loop.os, &timeout) != GE_INTERRUPTED;
}

// libgensio's words for an error, except where it has none of its own: it
// names some system errors (refused, host unreachable) but not all, and
// "no route to the network" is the common one it leaves as "see logs".
std::string ReasonOf(int err) {
  if (err == GE_OSERR) return "could not connect (no route to the network?)";
  return gensio_err_to_str(err);
}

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

// One connection. Its own address is libgensio's callback data, so it must stay in place while io_
// exists; hence no copying, and a destructor that closes. sio_ is null on a raw port, which turns
// the settings, break and modem line methods into no-ops.
class GensioLink final : public NetworkLink {
 public:
  explicit GensioLink(Loop& loop) : loop_(loop) {}
  ~GensioLink() override { Close(); }
  GensioLink(const GensioLink&) = delete;
  GensioLink& operator=(const GensioLink&) = delete;

  // Connects, or leaves the reason in `reason`.
  bool Connect(const NetworkAddress& address, std::string& reason);

  void Write(std::uint8_t byte) override;
  // Here and in the setters below the null arguments mean no completion callback: the call does
  // not wait for the server's answer.
  void SetBaud(std::uint32_t baud) override {
    if (sio_ != nullptr) sergensio_baud(sio_, baud, nullptr, nullptr);
  }
  void SetDataSize(unsigned bits) override {
    if (sio_ != nullptr) sergensio_datasize(sio_, bits, nullptr, nullptr);
  }
  void SetParity(Parity parity) override {
    if (sio_ != nullptr) sergensio_parity(sio_, SerialParity(parity), nullptr, nullptr);
  }
  void SetStopBits(unsigned bits) override {
    if (sio_ != nullptr) sergensio_stopbits(sio_, bits, nullptr, nullptr);
  }
  void SetBreak(bool on) override {
    if (sio_ != nullptr)
      sergensio_sbreak(sio_, on ? SERGENSIO_BREAK_ON : SERGENSIO_BREAK_OFF, nullptr, nullptr);
  }
  void SetDtr(bool on) override {
    if (sio_ != nullptr)
      sergensio_dtr(sio_, on ? SERGENSIO_DTR_ON : SERGENSIO_DTR_OFF, nullptr, nullptr);
  }
  void SetRts(bool on) override {
    if (sio_ != nullptr)
      sergensio_rts(sio_, on ? SERGENSIO_RTS_ON : SERGENSIO_RTS_OFF, nullptr, nullptr);
  }
  PollEnd Wait(std::int64_t deadline, int wake_fd, bool& key) override;
  void Close() override;

 private:
  static int Event(gensio* io, void* user, int event, int err, unsigned char* buf, gensiods* buflen,
                   const char* const* auxdata);
  void Flush();
  // Keeps the first reason; once it is set, Write and Flush send nothing more.
  void Lose(int err) {
    if (!lost) lost = ReasonOf(err);
  }

  Loop& loop_;
  // Owned: made in Connect, freed in Close, null when there is nothing to close.
  gensio* io_ = nullptr;
  sergensio* sio_ = nullptr;
  // Set by the open callback; open_error_ has a meaning only once this is true.
  bool open_done_ = false;
  int open_error_ = 0;
  bool closed_ = false;
  std::deque<std::uint8_t> unsent_;  // what the socket could not take yet
};

// Starts an asynchronous open and runs the loop until its callback has come. A failure may leave
// io_ allocated; the destructor's Close frees it.
bool GensioLink::Connect(const NetworkAddress& address, std::string& reason) {
  const std::string stack = std::string(address.rfc2217 ? "telnet(rfc2217),tcp" : "tcp") +
                            "(nodelay)," + address.host + "," + address.port;
  int err = str_to_gensio(stack.c_str(), loop_.os, Event, this, &io_);
  if (err == 0) {
    err = gensio_open(
        io_,
        [](gensio*, int error, void* data) {
          auto* link = static_cast<GensioLink*>(data);
          link->open_done_ = true;
          link->open_error_ = error;
        },
        this);
  }
  if (err != 0) {
    reason = ReasonOf(err);
    return false;
  }
  const std::int64_t deadline = NowMicros() + kConnectMicros;
  // A signal may cut a round short; the loop then goes on with the time that is left.
  for (std::int64_t now = NowMicros(); !open_done_ && now < deadline; now = NowMicros())
    ServiceOnce(loop_, deadline - now);
  if (!open_done_) {
    reason = "no answer within " + std::to_string(kConnectMicros / 1000000) + " seconds";
    return false;
  }
  if (open_error_ != 0) {
    reason = ReasonOf(open_error_);
    return false;
  }
  sio_ = gensio_to_sergensio(io_);
  if (sio_ != nullptr) {
    // Asks for reports of these errors, which arrive in Event as line state, apart from the data.
    sergensio_linestate(sio_, SERGENSIO_LINESTATE_OVERRUN_ERR | SERGENSIO_LINESTATE_PARITY_ERR |
                                  SERGENSIO_LINESTATE_FRAMING_ERR | SERGENSIO_LINESTATE_BREAK);
  }
  gensio_set_read_callback_enable(io_, true);
  return true;
}

// Returning 0 with *buflen unchanged tells libgensio that all the bytes were taken.
int GensioLink::Event(gensio*, void* user, int event, int err, unsigned char* buf, gensiods* buflen,
                      const char* const*) {
  auto* link = static_cast<GensioLink*>(user);
  switch (event) {
    case GENSIO_EVENT_READ:
      if (err != 0) {
        link->Lose(err);
        // Reading is turned off so that the same error is not delivered again.
        gensio_set_read_callback_enable(link->io_, false);
        return 0;
      }
      // The first field tells a data byte from an error report. Both share one queue, which keeps
      // them in the order they came.
      for (gensiods i = 0; i < *buflen; ++i) link->arrivals.push_back({true, buf[i], 0});
      return 0;
    case GENSIO_EVENT_WRITE_READY:
      link->Flush();
      return 0;
    case GENSIO_EVENT_SER_LINESTATE: {
      // For this event buf points at an unsigned, not at received bytes.
      const unsigned state = *reinterpret_cast<unsigned*>(buf);
      // The notification has the line status register's layout.
      const auto errors = static_cast<std::uint8_t>(state & kLsrErrorBits);
      // A report with no error bit set is dropped, so it does not end a Wait.
      if (errors != 0) link->arrivals.push_back({false, 0, errors});
      return 0;
    }
    default:
      return GE_NOTSUP;
  }
}

// Sends from the front and removes a byte only once gensio_write has taken it. A count of 0 means
// no room: the write callback is enabled and calls back here when there is some. With the queue
// empty it is disabled, or a writable socket would keep waking the loop.
void GensioLink::Flush() {
  while (!unsent_.empty() && !lost) {
    const std::uint8_t byte = unsent_.front();
    gensiods count = 0;
    const int err = gensio_write(io_, &count, &byte, 1, nullptr);
    if (err != 0) return Lose(err);
    if (count == 0) break;
    unsent_.pop_front();
  }
  gensio_set_write_callback_enable(io_, !unsent_.empty() && !lost);
}

void GensioLink::Write(std::uint8_t byte) {
  if (io_ == nullptr || lost) return;
  // Going through the queue keeps the order when earlier bytes are still held up.
  unsent_.push_back(byte);
  Flush();
}

PollEnd GensioLink::Wait(std::int64_t deadline, int wake_fd, bool& key) {
  WatchKey(loop_, wake_fd);
  // A key seen before but still unread is not missed: its handler was disarmed, is armed again
  // below and fires at once.
  loop_.key_ready = false;
  if (loop_.key_fd >= 0 && !loop_.key_armed) {
    sel_set_fd_read_handler(loop_.sel, loop_.key_fd, SEL_FD_HANDLER_ENABLED);
    loop_.key_armed = true;
  }
  // Only arrivals added during this wait end it, so the caller must empty the queue first or may
  // sleep on bytes it already has. A loss ends it after one round, even an old one.
  const std::size_t before = arrivals.size();
  const auto happened = [&] { return arrivals.size() != before || lost || loop_.key_ready; };
  // libgensio's own events (a telnet reply, a timer) also end a round: go on
  // until one of ours, a signal or the deadline.
  PollEnd end = PollEnd::kDeadline;
  for (std::int64_t now = NowMicros(); now < deadline; now = NowMicros()) {
    // A signal takes precedence over an event of the same round, but arrivals stay queued and key
    // is still reported.
    if (!ServiceOnce(loop_, deadline - now)) {
      end = PollEnd::kInterrupted;
      break;
    }
    if (happened()) {
      end = PollEnd::kReady;
      break;
    }
  }
  key = loop_.key_ready;
  return end;
}

// Both callbacks go off first, so running the loop for the close neither queues new data nor sends
// what is left in unsent_. A second call finds io_ null and returns.
void GensioLink::Close() {
  if (io_ == nullptr) return;
  gensio_set_read_callback_enable(io_, false);
  gensio_set_write_callback_enable(io_, false);
  const int err = gensio_close(
      io_, [](gensio*, void* data) { static_cast<GensioLink*>(data)->closed_ = true; }, this);
  // If the close could not be started, for example because the open had failed, no callback will
  // come and there is nothing to wait for.
  if (err == 0) {
    const std::int64_t deadline = NowMicros() + kCloseMicros;
    for (std::int64_t now = NowMicros(); !closed_ && now < deadline; now = NowMicros())
      ServiceOnce(loop_, deadline - now);
  }
  gensio_free(io_);
  io_ = nullptr;
  sio_ = nullptr;
}

}  // namespace

std::unique_ptr<NetworkLink> ConnectGensio(const NetworkAddress& address, std::string& reason) {
  Loop* loop = TheLoop(reason);
  if (loop == nullptr) return nullptr;
  auto link = std::make_unique<GensioLink>(*loop);
  // Dropping the link here closes and frees whatever Connect had begun.
  if (!link->Connect(address, reason)) return nullptr;
  return link;
}

}  // namespace pc
