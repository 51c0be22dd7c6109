#include "pc/network_line/gensio_loop.h"

#include <gensio/gensio.h>

#include <algorithm>

#include "pc/clock.h"
#include "pc/events.h"
#include "pc/network_line/gensio_events.h"
#include "pc/network_line/gensio_link.h"
#include "pc/network_line/socket_options.h"
#include "pc/process/signals.h"

namespace pc {

namespace {

Loop the_loop;

int CountedRead(gensio_iod* iod, void* buf, gensiods buflen, gensiods* rcount) {
  const int err = the_loop.read(iod, buf, buflen, rcount);
  if (err != 0 || rcount == nullptr) return err;
  for (SocketCount* socket : the_loop.sockets) {
    if (socket->iod != iod) continue;
    socket->raw_in += *rcount;
    const std::size_t room = SocketCount::kFirstBytesKept - socket->first_bytes.size();
    socket->first_bytes.append(static_cast<const char*>(buf), std::min<std::size_t>(room, *rcount));
  }
  return err;
}

int SocketSetup(gensio_iod* iod, unsigned flags, gensio_addr* bind_address) {
  const int err = the_loop.socket_set_setup(iod, flags, bind_address);
  if (err != 0 || the_loop.opening == nullptr) return err;
  the_loop.opening->iod = iod;
  the_loop.opening->closed = false;
  SetSocketOptions(the_loop.os->iod_get_fd(iod));
  return 0;
}

void ClosingSocket(gensio_iod* iod) {
  for (SocketCount* socket : the_loop.sockets) {
    if (iod != nullptr && socket->iod == iod) {
      socket->iod = nullptr;
      socket->closed = true;
    }
  }
}

int Close(gensio_iod** iod) {
  if (iod != nullptr) ClosingSocket(*iod);
  return the_loop.close(iod);
}

// Closes unless data would be lost (GE_INPROGRESS), as libgensio's own does.
int GracefulClose(gensio_iod** iod) {
  gensio_iod* const was = iod != nullptr ? *iod : nullptr;
  const int err = the_loop.graceful_close(iod);
  if (err == 0) ClosingSocket(was);
  return err;
}

GensioLoopStart loop_start = GensioEventsStart;

// What a round saw of a watched member; one that had input while nobody asked
// for it leaves the set until it is armed again.
void Saw(Loop::Watch& w, const EventsReady& ready) {
  if (w.fd < 0 || ready.Of(w.fd) == 0) return;
  w.ready = true;
  if (w.armed || w.parked) return;
  EventsForget(w.fd);
  w.parked = true;
}

}  // namespace

void SetWatch(Loop& loop, Loop::Watch& w, int fd) {
  if (fd == w.fd) return;
  // The lookup's pipe is on the set for its wait only; the keyboard and the
  // signal pipe are there for the whole run (the console put them there).
  if (w.fd >= 0 && &w == &loop.lookup && !w.parked) EventsForget(w.fd);
  w = Loop::Watch{};
  w.fd = fd;
  EventsWatch(fd);
}

void Arm(Loop& loop, Loop::Watch& w) {
  (void)loop;
  w.ready = false;
  w.armed = w.fd >= 0;
  if (w.parked) {
    EventsWatch(w.fd);
    w.parked = false;
  }
}

void SetGensioLoopStart(GensioLoopStart start) {
  loop_start = start != nullptr ? start : GensioEventsStart;
}

// Started by the first connection; one that failed to start it leaves the
// next to try again, and each is told why.
Loop* TheLoop(std::string& reason) {
  if (the_loop.os == nullptr) {
    if (loop_start(&the_loop.os) != 0) {
      the_loop.os = nullptr;
      reason = "cannot start the network event loop";
      return nullptr;
    }
    the_loop.read = the_loop.os->read;
    the_loop.os->read = CountedRead;
    the_loop.socket_set_setup = the_loop.os->socket_set_setup;
    the_loop.os->socket_set_setup = SocketSetup;
    the_loop.close = the_loop.os->close;
    the_loop.os->close = Close;
    the_loop.graceful_close = the_loop.os->graceful_close;
    the_loop.os->graceful_close = GracefulClose;
  }
  SetWatch(the_loop, the_loop.signal, SignalWakeFd());
  return &the_loop;
}

bool LoopStarted() {
  return the_loop.os != nullptr;
}

bool ServiceOnce(Loop& loop, std::int64_t micros) {
  const std::int64_t now = NowMicros();
  // Up to a deadline of kNoDeadline: no deadline.
  const std::int64_t deadline =
      micros >= kNoDeadline - now ? kNoDeadline : now + std::max<std::int64_t>(micros, 0);
  EventsReady ready;
  const EventsEnd end = GensioEventsRound(deadline, ready);
  for (Loop::Watch* w : {&loop.key, &loop.signal, &loop.lookup}) Saw(*w, ready);
  return end != EventsEnd::kInterrupted && !loop.signal.ready;
}

}  // namespace pc
