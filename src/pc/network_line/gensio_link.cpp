#include "pc/network_line/gensio_link.h"

#include <gensio/gensio.h>
#include <gensio/gensio_os_funcs.h>
#include <gensio/gensio_os_funcs_public.h>
#include <gensio/gensio_unix.h>
#include <gensio/selector.h>
#include <gensio/sergensio.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/line/line_wait.h"
#include "pc/process/signals.h"

namespace pc {

namespace {

// Lookup and connection together; then libgensio's telnet client waits up to 4
// seconds for the server to take COM-PORT-OPTION, which gets its own time.
constexpr std::int64_t kConnectMicros = 5'000'000;
constexpr std::int64_t kNegotiationMicros = 5'000'000;
// A raw port's first bytes are looked at for telnet negotiation at least this long.
constexpr std::int64_t kTelnetLookMicros = 100'000;
constexpr std::int64_t kCloseMicros = 1'000'000;
// A quiet RFC 2217 line asks the server something after this long, and gives
// it this long to answer.
constexpr std::int64_t kQuietBeforeQueryMicros = 3'000'000;
constexpr std::int64_t kReplyMicros = 5'000'000;
// Keepalive probes after 3 s idle, every 2 s; unacknowledged data gives up
// after 9 s. Either way a dead network is noticed well within 15 s.
constexpr int kKeepIdleSeconds = 3;
constexpr int kKeepIntervalSeconds = 2;
constexpr int kKeepCount = 3;
constexpr unsigned kUserTimeoutMillis = 9000;
// What carries no data may come at 8 KB a second, in bursts of up to 8 KB; past
// that, reading pauses.
constexpr std::int64_t kBudgetBytes = 8192;
constexpr std::int64_t kBudgetPerSecond = 8192;
constexpr std::int64_t kPauseMicros = 200'000;

class GensioLink;

// One event loop for every network line of the run.
struct Loop {
  selector_s* sel = nullptr;
  gensio_os_funcs* os = nullptr;
  // Descriptors watched beside libgensio's own. Each read handler stays armed
  // between waits until it fires, which spares two selector calls a byte.
  struct Watch {
    int fd = -1;
    bool armed = false;
    bool ready = false;
  };
  Watch key;
  Watch signal;
  Watch lookup;
  // libgensio's socket calls, wrapped to set the socket's options and count
  // what it reads.
  decltype(gensio_os_funcs::read) read = nullptr;
  decltype(gensio_os_funcs::socket_set_setup) socket_set_setup = nullptr;
  GensioLink* opening = nullptr;  // the link whose socket is being made
  std::vector<GensioLink*> links;
};

Loop the_loop;

void FdReadable(int fd, void* data) {
  Loop& loop = *static_cast<Loop*>(data);
  for (Loop::Watch* w : {&loop.key, &loop.signal, &loop.lookup}) {
    if (w->fd != fd) continue;
    w->ready = true;
    // Level-triggered: the descriptor stays readable until its owner reads it.
    sel_set_fd_read_handler(loop.sel, fd, SEL_FD_HANDLER_DISABLED);
    w->armed = false;
  }
}

// Watches `fd` (-1 for none) in `w`'s place.
void SetWatch(Loop& loop, Loop::Watch& w, int fd) {
  if (fd == w.fd) return;
  if (w.fd >= 0) sel_clear_fd_handlers_norpt(loop.sel, w.fd);
  w = Loop::Watch{};
  if (fd >= 0 &&
      sel_set_fd_handlers(loop.sel, fd, &loop, FdReadable, nullptr, nullptr, nullptr) == 0) {
    w.fd = fd;
  }
}

void Arm(Loop& loop, Loop::Watch& w) {
  w.ready = false;
  if (w.fd < 0 || w.armed) return;
  sel_set_fd_read_handler(loop.sel, w.fd, SEL_FD_HANDLER_ENABLED);
  w.armed = true;
}

int CountedRead(gensio_iod* iod, void* buf, gensiods buflen, gensiods* rcount);
int SocketSetup(gensio_iod* iod, unsigned flags, gensio_addr* bind_address);

int StartWithGensio(selector_s** sel, gensio_os_funcs** os) {
  // Single-threaded, so no wake-up signal.
  int error = sel_alloc_selector_nothread(sel);
  // Out of memory it gives no functions and still says 0.
  if (error == 0) error = gensio_unix_funcs_alloc(*sel, 0, os);
  if (error == 0 && *os == nullptr) error = GE_NOMEM;
  if (error != 0 && *sel != nullptr) {
    sel_free_selector(*sel);
    *sel = nullptr;
  }
  return error;
}

GensioLoopStart loop_start = StartWithGensio;

// Started by the first connection; one that failed to start it leaves the
// next to try again, and each is told why.
Loop* TheLoop(std::string& reason) {
  if (the_loop.os == nullptr) {
    if (loop_start(&the_loop.sel, &the_loop.os) != 0) {
      the_loop.os = nullptr;
      reason = "cannot start the network event loop";
      return nullptr;
    }
    the_loop.read = the_loop.os->read;
    the_loop.os->read = CountedRead;
    the_loop.socket_set_setup = the_loop.os->socket_set_setup;
    the_loop.os->socket_set_setup = SocketSetup;
  }
  SetWatch(the_loop, the_loop.signal, SignalWakeFd());
  return &the_loop;
}

// Runs events once for up to `micros`; false when a signal cut the wait or is
// waiting to be serviced.
bool ServiceOnce(Loop& loop, std::int64_t micros) {
  micros = std::max<std::int64_t>(micros, 0);
  gensio_time timeout{micros / 1000000, static_cast<int>(micros % 1000000) * 1000};
  const int err = gensio_os_funcs_service(loop.os, &timeout);
  return err != GE_INTERRUPTED && !loop.signal.ready;
}

// libgensio's words for an error, except where it has none of its own or they
// do not say what an operator needs: it names some system errors (refused, host
// unreachable) but leaves "no route to the network" as "see logs".
std::string ReasonOf(int err) {
  if (err == GE_OSERR) return "could not connect (no route to the network?)";
  if (err == GE_TIMEDOUT) return "the network stopped answering (connection timed out)";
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

// "HOST:PORT" as the operator wrote it, for the wrong-server messages.
std::string HostPort(const NetworkAddress& address) {
  const bool ipv6 = address.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + address.host + "]" : address.host) + ":" + address.port;
}

// Telnet negotiation opens with IAC and one of SB, WILL, WONT, DO, DONT.
bool LooksLikeTelnet(const std::deque<NetworkArrival>& arrivals) {
  return arrivals.size() >= 2 && arrivals[0].has_byte && arrivals[0].byte == 0xFF &&
         arrivals[1].has_byte && arrivals[1].byte >= 0xFA && arrivals[1].byte <= 0xFE;
}

// How a wait that the operator can end ended.
enum class WaitEnd : std::uint8_t { kDone, kDeadline, kKey };

class GensioLink final : public NetworkLink {
 public:
  GensioLink(Loop& loop, const NetworkAddress& address) : loop_(loop), address_(address) {
    loop_.links.push_back(this);
  }
  ~GensioLink() override {
    Close();
    std::erase(loop_.links, this);
  }
  GensioLink(const GensioLink&) = delete;
  GensioLink& operator=(const GensioLink&) = delete;

  // Opens `stack` until `deadline`; false with `reason` when it could not. A
  // refused or unreachable address sets `try_next`.
  bool Open(const std::string& stack, std::int64_t deadline, std::string& reason, bool& try_next,
            void (*while_opening)(void*) = nullptr, void* data = nullptr);

  void Write(std::uint8_t byte) override;
  void SetBaud(std::uint32_t baud) override {
    if (sio_ != nullptr) sergensio_baud(sio_, static_cast<int>(baud), nullptr, nullptr);
  }
  void SetDataSize(unsigned bits) override {
    if (sio_ != nullptr) sergensio_datasize(sio_, static_cast<int>(bits), nullptr, nullptr);
  }
  void SetParity(Parity parity) override {
    if (sio_ != nullptr)
      sergensio_parity(sio_, static_cast<int>(SerialParity(parity)), nullptr, nullptr);
  }
  void SetStopBits(unsigned bits) override {
    if (sio_ != nullptr) sergensio_stopbits(sio_, static_cast<int>(bits), nullptr, nullptr);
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
  void DiscardInput(std::int64_t quiet, std::int64_t most) override;
  void Close() override;

  // For the socket wrappers.
  gensio_iod* iod = nullptr;
  std::uint64_t raw_in = 0;  // bytes libgensio read from the socket

 private:
  static int Event(gensio* io, void* user, int event, int err, unsigned char* buf, gensiods* buflen,
                   const char* const* auxdata);
  int Read(int err, const unsigned char* buf, gensiods* buflen);
  void Flush();
  void Lose(const std::string& why) {
    if (!lost) lost = why;
  }
  // Runs events until `done` or `deadline`, with the keyboard and the signals:
  // a signal is serviced at once (an ending one ends the run), a key ends it.
  template <typename Done>
  WaitEnd WaitWithOperator(std::int64_t& deadline, Done done);
  // After each round of events: the budget for what carried no data, a pause's
  // end, and reading on or off as the UART can take a byte.
  void AfterRound();
  void SetReading(bool on);
  bool Established() const;
  bool CheckServerKind(std::string& reason);
  // The raw port's last look for telnet before the upload's bytes; false, with
  // the line lost, when the server spoke it.
  bool TelnetLookPassed();
  void AskIfQuiet();

  Loop& loop_;
  NetworkAddress address_;
  gensio* io_ = nullptr;
  sergensio* sio_ = nullptr;
  bool open_done_ = false;
  int open_error_ = 0;
  bool closed_ = false;
  bool reading_ = false;
  std::deque<std::uint8_t> unsent_;  // what the socket could not take yet
  // A raw port's first bytes stay under watch for telnet until the first write.
  bool watching_for_telnet_ = false;
  // The budget for what carried no data.
  std::uint64_t data_in_ = 0;
  std::uint64_t counted_raw_ = 0;
  std::uint64_t counted_data_ = 0;
  std::int64_t budget_ = kBudgetBytes;
  std::int64_t budget_at_ = 0;
  std::int64_t paused_until_ = 0;
  // When the server last sent anything, and whether a question is out.
  std::int64_t heard_at_ = 0;
  std::uint64_t heard_raw_ = 0;
  bool query_out_ = false;
  std::int64_t query_at_ = 0;
  std::uint64_t raw_at_query_ = 0;
};

GensioLink* LinkOf(gensio_iod* iod) {
  for (GensioLink* link : the_loop.links)
    if (link->iod == iod) return link;
  return nullptr;
}

int CountedRead(gensio_iod* iod, void* buf, gensiods buflen, gensiods* rcount) {
  const int err = the_loop.read(iod, buf, buflen, rcount);
  if (err == 0 && rcount != nullptr) {
    if (GensioLink* link = LinkOf(iod)) link->raw_in += *rcount;
  }
  return err;
}

int SocketSetup(gensio_iod* iod, unsigned flags, gensio_addr* bind_address) {
  const int err = the_loop.socket_set_setup(iod, flags, bind_address);
  if (err != 0 || the_loop.opening == nullptr) return err;
  the_loop.opening->iod = iod;
  // Failures are left alone: a local socket (the fuzzer's) has no TCP options.
  const int fd = the_loop.os->iod_get_fd(iod);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSeconds, sizeof kKeepIdleSeconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds, sizeof kKeepIntervalSeconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUserTimeoutMillis, sizeof kUserTimeoutMillis);
  return 0;
}

bool GensioLink::Established() const {
  if (iod == nullptr) return false;
  tcp_info info{};
  socklen_t length = sizeof info;
  const int fd = loop_.os->iod_get_fd(iod);
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return true;  // not TCP
  return info.tcpi_state == TCP_ESTABLISHED;
}

template <typename Done>
WaitEnd GensioLink::WaitWithOperator(std::int64_t& deadline, Done done) {
  SetWatch(loop_, loop_.key, LineWaitKeyboardFd());
  for (;;) {
    Arm(loop_, loop_.key);
    Arm(loop_, loop_.signal);
    Arm(loop_, loop_.lookup);
    if (done()) return WaitEnd::kDone;
    const std::int64_t now = NowMicros();
    if (now >= deadline) return WaitEnd::kDeadline;
    std::int64_t until = deadline;
    if (paused_until_ > now) until = std::min(until, paused_until_);
    ServiceOnce(loop_, until - now);
    AfterRound();
    if (loop_.signal.ready || SignalNoted()) ServiceSignals();
    if (loop_.key.ready) {
      LineWaitKeyboardSeen(true);
      if (LineWaitKeyTaken()) return WaitEnd::kKey;
    }
  }
}

bool GensioLink::Open(const std::string& stack, std::int64_t deadline, std::string& reason,
                      bool& try_next, void (*while_opening)(void*), void* data) {
  try_next = false;
  loop_.opening = this;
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
  const WaitEnd end = WaitWithOperator(deadline, [&] {
    if (!established && Established()) {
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
    reason = ReasonOf(open_error_);
    try_next = open_error_ == GE_CONNREFUSE || open_error_ == GE_HOSTDOWN ||
               open_error_ == GE_NOTFOUND || open_error_ == GE_OSERR;
    return false;
  }
  const std::int64_t now = NowMicros();
  heard_at_ = now;
  budget_at_ = now;
  return CheckServerKind(reason);
}

// The wrong kind of server is refused before anything of the upload goes out.
bool GensioLink::CheckServerKind(std::string& reason) {
  if (address_.rfc2217) {
    sio_ = gensio_to_sergensio(io_);
    // A client request is refused at once when the server did not take
    // COM-PORT-OPTION; otherwise it is the first question of the line.
    if (sio_ == nullptr || sergensio_baud(sio_, 0, nullptr, nullptr) == GE_NOTSUP) {
      reason = HostPort(address_) + " does not speak RFC 2217; use tcp:// for a raw port";
      return false;
    }
    query_out_ = true;
    query_at_ = NowMicros();
    raw_at_query_ = raw_in;
    sergensio_linestate(sio_, SERGENSIO_LINESTATE_OVERRUN_ERR | SERGENSIO_LINESTATE_PARITY_ERR |
                                  SERGENSIO_LINESTATE_FRAMING_ERR | SERGENSIO_LINESTATE_BREAK);
    SetReading(true);
    return true;
  }
  SetReading(true);
  watching_for_telnet_ = true;
  std::int64_t deadline = NowMicros() + kTelnetLookMicros;
  // Decided once two bytes came (telnet or not) or the connection ended.
  const auto decided = [&] {
    return lost.has_value() || LooksLikeTelnet(arrivals) || !watching_for_telnet_;
  };
  if (WaitWithOperator(deadline, decided) == WaitEnd::kKey) {
    reason = "connecting given up at a key";
    return false;
  }
  if (lost && arrivals.empty()) {
    reason = *lost;
    return false;
  }
  if (LooksLikeTelnet(arrivals)) {
    reason = HostPort(address_) + " speaks telnet; use rfc2217://";
    return false;
  }
  return true;
}

int GensioLink::Read(int err, const unsigned char* buf, gensiods* buflen) {
  if (err != 0) {
    Lose(ReasonOf(err));
    SetReading(false);
    return 0;
  }
  // Only while the UART can take a byte: a flood waits in the server's buffers.
  if (!arrivals.empty() && !(watching_for_telnet_ && arrivals.size() < 2)) {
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

// Over RFC 2217, a line that has been quiet a while asks the server its baud
// rate: a server that froze, or a relay that stopped forwarding, never answers.
void GensioLink::AskIfQuiet() {
  if (sio_ == nullptr || query_out_ || lost) return;
  if (NowMicros() - heard_at_ < kQuietBeforeQueryMicros) return;
  // No callback: libgensio would keep its record of one asked at the close.
  if (sergensio_baud(sio_, 0, nullptr, nullptr) != 0) return;
  query_out_ = true;
  query_at_ = NowMicros();
  raw_at_query_ = raw_in;
}

void GensioLink::SetReading(bool on) {
  if (io_ == nullptr || on == reading_) return;
  reading_ = on;
  gensio_set_read_callback_enable(io_, on);
}

void GensioLink::AfterRound() {
  const std::int64_t now = NowMicros();
  if (raw_in != heard_raw_) {
    heard_raw_ = raw_in;
    heard_at_ = now;
  }
  // Whatever the server sent since the question counts as its answer.
  if (query_out_ && raw_in != raw_at_query_) query_out_ = false;
  if (query_out_ && now - query_at_ >= kReplyMicros)
    Lose("the server stopped answering (no reply to a request within 5 seconds)");
  budget_ += (now - budget_at_) * kBudgetPerSecond / 1'000'000;
  budget_at_ = now;
  // Bytes read that did not become data, less data that came out of bytes read
  // before (a buffer the UART could not take yet).
  budget_ -= static_cast<std::int64_t>(raw_in - counted_raw_) -
             static_cast<std::int64_t>(data_in_ - counted_data_);
  budget_ = std::min(budget_, kBudgetBytes);
  counted_raw_ = raw_in;
  counted_data_ = data_in_;
  if (budget_ < 0) {
    budget_ = 0;
    paused_until_ = now + kPauseMicros;
  }
  const bool telnet_held = watching_for_telnet_ && LooksLikeTelnet(arrivals);
  SetReading(open_done_ && !lost && !telnet_held && now >= paused_until_ &&
             (arrivals.empty() || (watching_for_telnet_ && arrivals.size() < 2)));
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

bool GensioLink::TelnetLookPassed() {
  if (!watching_for_telnet_) return true;
  ServiceOnce(loop_, 0);
  AfterRound();
  if (LooksLikeTelnet(arrivals)) {
    Lose(HostPort(address_) + " speaks telnet; use rfc2217://");
    arrivals.clear();
    return false;
  }
  watching_for_telnet_ = false;
  return true;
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
  const std::int64_t end = NowMicros() + most;
  std::int64_t quiet_until = NowMicros() + quiet;
  arrivals.clear();
  AfterRound();
  for (std::int64_t now = NowMicros(); now < std::min(end, quiet_until) && !lost;
       now = NowMicros()) {
    // A signal is for the system's next call to serve.
    if (!ServiceOnce(loop_, std::min(end, quiet_until) - now)) break;
    if (!arrivals.empty()) quiet_until = NowMicros() + quiet;
    arrivals.clear();
    AfterRound();
  }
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
  // until one of ours, a signal or the deadline.
  PollEnd end = PollEnd::kDeadline;
  for (std::int64_t now = NowMicros(); now < deadline; now = NowMicros()) {
    const std::int64_t until = paused_until_ > now ? std::min(deadline, paused_until_) : deadline;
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
  iod = nullptr;
}

// Waits for the name lookup with the keyboard and the signals.
WaitEnd WaitForLookup(Loop& loop, NameLookup& lookup, std::int64_t deadline) {
  SetWatch(loop, loop.key, LineWaitKeyboardFd());
  SetWatch(loop, loop.lookup, lookup.Fd());
  WaitEnd end = WaitEnd::kDone;
  for (;;) {
    Arm(loop, loop.key);
    Arm(loop, loop.signal);
    Arm(loop, loop.lookup);
    if (lookup.Done()) break;
    const std::int64_t now = NowMicros();
    if (now >= deadline) {
      end = WaitEnd::kDeadline;
      break;
    }
    ServiceOnce(loop, deadline - now);
    if (loop.signal.ready || SignalNoted()) ServiceSignals();
    if (loop.key.ready) {
      LineWaitKeyboardSeen(true);
      if (LineWaitKeyTaken()) {
        end = WaitEnd::kKey;
        break;
      }
    }
  }
  SetWatch(loop, loop.lookup, -1);
  return end;
}

}  // namespace

void SetGensioLoopStart(GensioLoopStart start) {
  loop_start = start != nullptr ? start : StartWithGensio;
}

std::string GensioStack(bool rfc2217, const ResolvedAddress& resolved) {
  char host[NI_MAXHOST];
  char port[NI_MAXSERV];
  const auto* address = reinterpret_cast<const sockaddr*>(&resolved.address);
  if (getnameinfo(address, resolved.length, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return {};
  }
  const char* family = address->sa_family == AF_INET6 ? "ipv6" : "ipv4";
  return std::string(rfc2217 ? "telnet(rfc2217)," : "") + "tcp(nodelay)," + family + "," + host +
         "," + port;
}

std::unique_ptr<NetworkLink> ConnectGensio(const NetworkAddress& address, std::string& reason) {
  Loop* loop = TheLoop(reason);
  if (loop == nullptr) return nullptr;
  std::int64_t deadline = NowMicros() + kConnectMicros;
  NameLookup lookup(address.host, address.port);
  const WaitEnd looked = WaitForLookup(*loop, lookup, deadline);
  if (looked == WaitEnd::kKey) {
    reason = "connecting given up at a key";
    return nullptr;
  }
  if (looked == WaitEnd::kDeadline) {
    reason = "the name server did not answer within " + std::to_string(kConnectMicros / 1000000) +
             " seconds";
    return nullptr;
  }
  if (lookup.addresses.empty()) {
    reason = lookup.reason;
    return nullptr;
  }
  // Each address the name has, in the order given, while one refuses.
  for (const ResolvedAddress& resolved : lookup.addresses) {
    auto link = std::make_unique<GensioLink>(*loop, address);
    bool try_next = false;
    if (link->Open(GensioStack(address.rfc2217, resolved), deadline, reason, try_next)) return link;
    if (!try_next) break;
  }
  return nullptr;
}

std::unique_ptr<NetworkLink> OpenGensioStack(const std::string& stack,
                                             const NetworkAddress& address, std::string& reason,
                                             void (*while_opening)(void*), void* data) {
  Loop* loop = TheLoop(reason);
  if (loop == nullptr) return nullptr;
  auto link = std::make_unique<GensioLink>(*loop, address);
  bool try_next = false;
  if (!link->Open(stack, NowMicros() + kConnectMicros, reason, try_next, while_opening, data))
    return nullptr;
  return link;
}

}  // namespace pc
