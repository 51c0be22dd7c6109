#include "pc/network_line/gensio_events.h"

#include <gensio/gensio_err.h>
#include <gensio/gensio_os_funcs.h>
#include <gensio/gensio_unix.h>
#include <gensio/selector.h>
#include <sys/epoll.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "pc/clock.h"
#include "pc/process/signals.h"

// libgensio leaves these to its event loop to define, as its other loops do.
struct gensio_timer {
  void (*handler)(gensio_timer*, void*) = nullptr;
  void* data = nullptr;
  bool running = false;
  std::int64_t at = 0;
  // Stopped with a done handler: called from the next round.
  void (*done)(gensio_timer*, void*) = nullptr;
  void* done_data = nullptr;
};

struct gensio_runner {
  void (*handler)(gensio_runner*, void*) = nullptr;
  void* data = nullptr;
  bool queued = false;
};

struct gensio_waiter {
  unsigned wakes = 0;
};

namespace pc {

namespace {

using IodHandler = void (*)(gensio_iod*, void*);

struct Watched {
  gensio_iod* iod = nullptr;
  int fd = -1;
  void* data = nullptr;
  IodHandler read = nullptr;
  IodHandler write = nullptr;
  IodHandler except = nullptr;
  IodHandler cleared = nullptr;
  bool read_on = false;
  bool write_on = false;
  bool except_on = false;
  // What the set said since a read or a write last found the descriptor spent.
  bool readable = false;
  bool writable = false;
  bool urgent = false;
  // The peer ended its stream: the edge that told of it was the last, so a
  // short read never makes the descriptor spent again; the next read finds
  // the end.
  bool ended = false;
  // Cleared: off the set, and its cleared handler (if reported) due next round.
  bool gone = false;
  bool report = false;
};

struct Loop {
  // libgensio's own calls on a descriptor, which ours wrap.
  decltype(gensio_os_funcs::read) read = nullptr;
  decltype(gensio_os_funcs::recv) recv = nullptr;
  decltype(gensio_os_funcs::write) write = nullptr;
  decltype(gensio_os_funcs::send) send = nullptr;
  std::vector<std::unique_ptr<Watched>> watched;
  std::vector<gensio_timer*> timers;
  std::vector<gensio_timer*> stopped;  // whose done handler is due
  std::deque<gensio_runner*> runners;
};

Loop loop;

constexpr std::uint32_t kSocketEvents = EPOLLIN | EPOLLOUT | EPOLLPRI | EPOLLRDHUP;

Watched* WatchedOf(gensio_iod* iod) {
  for (const auto& w : loop.watched)
    if (w->iod == iod && !w->gone) return w.get();
  return nullptr;
}

Watched* WatchedFd(int fd) {
  for (const auto& w : loop.watched)
    if (w->fd == fd && !w->gone) return w.get();
  return nullptr;
}

// ---- Descriptors

int SetHandlers(gensio_iod* iod, void* data, IodHandler read, IodHandler write, IodHandler except,
                IodHandler cleared) {
  if (WatchedOf(iod) != nullptr) return GE_INUSE;
  auto w = std::make_unique<Watched>();
  w->iod = iod;
  w->fd = iod->f->iod_get_fd(iod);
  w->data = data;
  w->read = read;
  w->write = write;
  w->except = except;
  w->cleared = cleared;
  EventsWatchEdges(w->fd, kSocketEvents);
  loop.watched.push_back(std::move(w));
  return 0;
}

void Clear(gensio_iod* iod, bool report) {
  Watched* w = WatchedOf(iod);
  if (w == nullptr) return;
  EventsForget(w->fd);
  w->gone = true;
  w->report = report;
}

void ClearHandlers(gensio_iod* iod) {
  Clear(iod, true);
}

void ClearHandlersQuietly(gensio_iod* iod) {
  Clear(iod, false);
}

void SetRead(gensio_iod* iod, bool on) {
  if (Watched* w = WatchedOf(iod)) w->read_on = on;
}

void SetWrite(gensio_iod* iod, bool on) {
  if (Watched* w = WatchedOf(iod)) w->write_on = on;
}

void SetExcept(gensio_iod* iod, bool on) {
  if (Watched* w = WatchedOf(iod)) w->except_on = on;
}

// A read or a write that did not get all it asked found the descriptor spent:
// the next change the set tells of is news again.
void Spent(gensio_iod* iod, bool Watched::*flag) {
  Watched* w = WatchedOf(iod);
  if (w == nullptr || (flag == &Watched::readable && w->ended)) return;
  w->*flag = false;
}

int Read(gensio_iod* iod, void* buf, gensiods length, gensiods* count) {
  gensiods got = 0;
  const int err = loop.read(iod, buf, length, &got);
  if (count != nullptr) *count = got;
  if (length > 0 && (err != 0 || got < length)) Spent(iod, &Watched::readable);
  return err;
}

int Recv(gensio_iod* iod, void* buf, gensiods length, gensiods* count, int flags) {
  gensiods got = 0;
  const int err = loop.recv(iod, buf, length, &got, flags);
  if (count != nullptr) *count = got;
  // Urgent data is read apart from the stream.
  if ((flags & GENSIO_MSG_OOB) == 0 && length > 0 && (err != 0 || got < length))
    Spent(iod, &Watched::readable);
  return err;
}

gensiods Total(const gensio_sg* sg, gensiods count) {
  gensiods total = 0;
  for (gensiods i = 0; i < count; ++i) total += sg[i].buflen;
  return total;
}

int Write(gensio_iod* iod, const gensio_sg* sg, gensiods count, gensiods* written) {
  gensiods put = 0;
  const int err = loop.write(iod, sg, count, &put);
  if (written != nullptr) *written = put;
  if (err != 0 || put < Total(sg, count)) Spent(iod, &Watched::writable);
  return err;
}

int Send(gensio_iod* iod, const gensio_sg* sg, gensiods count, gensiods* written, int flags) {
  gensiods put = 0;
  const int err = loop.send(iod, sg, count, &put, flags);
  if (written != nullptr) *written = put;
  if (err != 0 || put < Total(sg, count)) Spent(iod, &Watched::writable);
  return err;
}

// ---- Timers

std::int64_t MicrosOf(const gensio_time& t) {
  return t.secs * 1000000 + t.nsecs / 1000;
}

gensio_time TimeOf(std::int64_t micros) {
  return {micros / 1000000, static_cast<std::int32_t>(micros % 1000000) * 1000};
}

gensio_timer* AllocTimer(gensio_os_funcs*, void (*handler)(gensio_timer*, void*), void* data) {
  auto* timer = new gensio_timer;
  timer->handler = handler;
  timer->data = data;
  loop.timers.push_back(timer);
  return timer;
}

void FreeTimer(gensio_timer* timer) {
  std::erase(loop.timers, timer);
  std::erase(loop.stopped, timer);
  delete timer;
}

int StartAt(gensio_timer* timer, std::int64_t at) {
  if (timer->running || timer->done != nullptr) return GE_INUSE;
  timer->running = true;
  timer->at = at;
  return 0;
}

int StartTimer(gensio_timer* timer, gensio_time* timeout) {
  return StartAt(timer, NowMicros() + MicrosOf(*timeout));
}

int StartTimerAbs(gensio_timer* timer, gensio_time* timeout) {
  return StartAt(timer, MicrosOf(*timeout));
}

int StopTimer(gensio_timer* timer) {
  if (!timer->running) return GE_TIMEDOUT;
  timer->running = false;
  return 0;
}

int StopTimerWithDone(gensio_timer* timer, void (*done)(gensio_timer*, void*), void* data) {
  if (timer->done != nullptr) return GE_INUSE;
  if (!timer->running) return GE_TIMEDOUT;
  timer->running = false;
  timer->done = done;
  timer->done_data = data;
  loop.stopped.push_back(timer);
  return 0;
}

void MonotonicTime(gensio_os_funcs*, gensio_time* time) {
  *time = TimeOf(NowMicros());
}

std::int64_t NextTimer() {
  std::int64_t next = kNoDeadline;
  for (const gensio_timer* timer : loop.timers)
    if (timer->running) next = std::min(next, timer->at);
  return next;
}

// Each timer whose moment has come, once; a handler may start, stop or free any.
bool RunTimers() {
  bool ran = false;
  for (;;) {
    const std::int64_t now = NowMicros();
    const auto due =
        std::find_if(loop.timers.begin(), loop.timers.end(),
                     [now](const gensio_timer* t) { return t->running && t->at <= now; });
    if (due == loop.timers.end()) return ran;
    gensio_timer* timer = *due;
    timer->running = false;
    timer->handler(timer, timer->data);
    ran = true;
  }
}

// ---- Runners

gensio_runner* AllocRunner(gensio_os_funcs*, void (*handler)(gensio_runner*, void*), void* data) {
  auto* runner = new gensio_runner;
  runner->handler = handler;
  runner->data = data;
  return runner;
}

void FreeRunner(gensio_runner* runner) {
  std::erase(loop.runners, runner);
  delete runner;
}

int Run(gensio_runner* runner) {
  if (runner->queued) return GE_INUSE;
  runner->queued = true;
  loop.runners.push_back(runner);
  return 0;
}

// ---- A round

// The runners queued before it (those they queue wait for the next round) and
// the done handlers of stopped timers.
bool RunQueued() {
  bool ran = false;
  for (std::size_t n = loop.runners.size(); n > 0 && !loop.runners.empty(); --n) {
    gensio_runner* runner = loop.runners.front();
    loop.runners.pop_front();
    runner->queued = false;
    runner->handler(runner, runner->data);
    ran = true;
  }
  while (!loop.stopped.empty()) {
    gensio_timer* timer = loop.stopped.front();
    loop.stopped.erase(loop.stopped.begin());
    const auto done = std::exchange(timer->done, nullptr);
    done(timer, timer->done_data);
    ran = true;
  }
  return ran;
}

// The cleared descriptors leave, their owners told; then the handlers of those
// the set told of and libgensio wants to hear of, in the selector's order.
bool RunDescriptors() {
  bool ran = false;
  std::vector<std::unique_ptr<Watched>> left;
  for (auto it = loop.watched.begin(); it != loop.watched.end();) {
    if ((*it)->gone) {
      left.push_back(std::move(*it));
      it = loop.watched.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& w : left) {
    if (w->report && w->cleared != nullptr) w->cleared(w->iod, w->data);
    ran = true;
  }
  // By index: a handler may set up another descriptor.
  for (std::size_t i = 0; i < loop.watched.size(); ++i) {
    Watched* w = loop.watched[i].get();
    if (!w->gone && w->readable && w->read_on && w->read != nullptr) {
      w->read(w->iod, w->data);
      ran = true;
    }
    if (!w->gone && w->writable && w->write_on && w->write != nullptr) {
      w->write(w->iod, w->data);
      ran = true;
    }
    if (!w->gone && w->urgent && w->except_on && w->except != nullptr) {
      w->urgent = false;
      w->except(w->iod, w->data);
      ran = true;
    }
  }
  return ran;
}

bool RunPending() {
  const bool queued = RunQueued();
  const bool descriptors = RunDescriptors();
  return queued || descriptors;
}

// Takes what the set said of libgensio's descriptors out of `ready`.
void Note(EventsReady& ready) {
  int kept = 0;
  for (int i = 0; i < ready.count; ++i) {
    const std::uint32_t events = ready.events[i];
    if (Watched* w = WatchedFd(ready.fd[i])) {
      // A hang-up or an error is for each handler to find.
      const bool failed = (events & (EPOLLHUP | EPOLLERR)) != 0;
      w->readable |= failed || (events & (EPOLLIN | EPOLLRDHUP)) != 0;
      w->writable |= failed || (events & EPOLLOUT) != 0;
      w->urgent |= failed || (events & EPOLLPRI) != 0;
      w->ended |= failed || (events & EPOLLRDHUP) != 0;
      continue;
    }
    ready.fd[kept] = ready.fd[i];
    ready.events[kept] = events;
    ++kept;
  }
  ready.count = kept;
}

}  // namespace

EventsEnd GensioEventsRound(std::int64_t deadline, EventsReady& ready) {
  const bool ran = RunPending();
  for (;;) {
    // Work done already: only a look at the set, so that a key is not kept waiting.
    const std::int64_t until = ran ? NowMicros() : std::min(deadline, NextTimer());
    const EventsEnd end = EventsWait(until, ready);
    Note(ready);
    const bool timed = RunTimers();
    const bool worked = RunPending();
    if (end == EventsEnd::kInterrupted) return end;
    if (ran || timed || worked || ready.count > 0) return EventsEnd::kReady;
    if (NowMicros() >= deadline) return EventsEnd::kDeadline;
    // Only a change nobody reads yet (reading is off): wait on.
  }
}

namespace {

// ---- Waiters and the service call, for libgensio's blocking calls

gensio_waiter* AllocWaiter(gensio_os_funcs*) {
  return new gensio_waiter;
}

void FreeWaiter(gensio_waiter* waiter) {
  delete waiter;
}

void Wake(gensio_waiter* waiter) {
  ++waiter->wakes;
}

int WaitFor(gensio_waiter* waiter, unsigned count, gensio_time* timeout, bool signals_end) {
  const std::int64_t deadline = timeout != nullptr ? NowMicros() + MicrosOf(*timeout) : kNoDeadline;
  int err = 0;
  for (;;) {
    if (waiter->wakes >= count) {
      waiter->wakes -= count;
      break;
    }
    if (NowMicros() >= deadline) {
      err = GE_TIMEDOUT;
      break;
    }
    EventsReady ready;
    const EventsEnd end = GensioEventsRound(deadline, ready);
    if (signals_end && (end == EventsEnd::kInterrupted || ready.Of(SignalWakeFd()) != 0)) {
      err = GE_INTERRUPTED;
      break;
    }
  }
  if (timeout != nullptr) *timeout = TimeOf(std::max<std::int64_t>(deadline - NowMicros(), 0));
  return err;
}

int WaitUninterrupted(gensio_waiter* waiter, unsigned count, gensio_time* timeout) {
  return WaitFor(waiter, count, timeout, false);
}

int WaitInterrupted(gensio_waiter* waiter, unsigned count, gensio_time* timeout) {
  return WaitFor(waiter, count, timeout, true);
}

int WaitInterruptedMask(gensio_waiter* waiter, unsigned count, gensio_time* timeout,
                        gensio_os_proc_data*) {
  return WaitFor(waiter, count, timeout, true);
}

int Service(gensio_os_funcs*, gensio_time* timeout) {
  const std::int64_t deadline = timeout != nullptr ? NowMicros() + MicrosOf(*timeout) : kNoDeadline;
  EventsReady ready;
  const EventsEnd end = GensioEventsRound(deadline, ready);
  if (timeout != nullptr) *timeout = TimeOf(std::max<std::int64_t>(deadline - NowMicros(), 0));
  if (end == EventsEnd::kInterrupted) return GE_INTERRUPTED;
  return end == EventsEnd::kDeadline ? GE_TIMEDOUT : 0;
}

void UseOurLoop(gensio_os_funcs& os) {
  os.set_fd_handlers = SetHandlers;
  os.clear_fd_handlers = ClearHandlers;
  os.clear_fd_handlers_norpt = ClearHandlersQuietly;
  os.set_read_handler = SetRead;
  os.set_write_handler = SetWrite;
  os.set_except_handler = SetExcept;
  os.alloc_timer = AllocTimer;
  os.free_timer = FreeTimer;
  os.start_timer = StartTimer;
  os.start_timer_abs = StartTimerAbs;
  os.stop_timer = StopTimer;
  os.stop_timer_with_done = StopTimerWithDone;
  os.get_monotonic_time = MonotonicTime;
  os.alloc_runner = AllocRunner;
  os.free_runner = FreeRunner;
  os.run = Run;
  os.alloc_waiter = AllocWaiter;
  os.free_waiter = FreeWaiter;
  os.wait = WaitUninterrupted;
  os.wait_intr = WaitInterrupted;
  os.wait_intr_sigmask = WaitInterruptedMask;
  os.wake = Wake;
  os.service = Service;
  loop.read = std::exchange(os.read, Read);
  loop.recv = std::exchange(os.recv, Recv);
  loop.write = std::exchange(os.write, Write);
  loop.send = std::exchange(os.send, Send);
}

}  // namespace

int GensioEventsStart(gensio_os_funcs** os) {
  // libgensio's functions want a selector; ours leave it unused. Single-threaded,
  // so no wake-up signal.
  selector_s* sel = nullptr;
  int error = sel_alloc_selector_nothread(&sel);
  // Out of memory it gives no functions and still says 0.
  if (error == 0) error = gensio_unix_funcs_alloc(sel, 0, os);
  if (error == 0 && *os == nullptr) error = GE_NOMEM;
  if (error != 0) {
    if (sel != nullptr) sel_free_selector(sel);
    return error;
  }
  UseOurLoop(**os);
  return 0;
}

}  // namespace pc
