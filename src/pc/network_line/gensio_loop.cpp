#include "pc/network_line/gensio_loop.h"

#include <gensio/gensio.h>
#include <gensio/gensio_unix.h>

#include <algorithm>

#include "pc/network_line/gensio_link.h"
#include "pc/network_line/socket_options.h"
#include "pc/process/signals.h"

namespace pc {

namespace {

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

int CountedRead(gensio_iod* iod, void* buf, gensiods buflen, gensiods* rcount) {
  const int err = the_loop.read(iod, buf, buflen, rcount);
  if (err != 0 || rcount == nullptr) return err;
  for (SocketCount* socket : the_loop.sockets) {
    if (socket->iod == iod) socket->raw_in += *rcount;
  }
  return err;
}

int SocketSetup(gensio_iod* iod, unsigned flags, gensio_addr* bind_address) {
  const int err = the_loop.socket_set_setup(iod, flags, bind_address);
  if (err != 0 || the_loop.opening == nullptr) return err;
  the_loop.opening->iod = iod;
  SetSocketOptions(the_loop.os->iod_get_fd(iod));
  return 0;
}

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

}  // namespace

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

void SetGensioLoopStart(GensioLoopStart start) {
  loop_start = start != nullptr ? start : StartWithGensio;
}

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

bool ServiceOnce(Loop& loop, std::int64_t micros) {
  micros = std::max<std::int64_t>(micros, 0);
  gensio_time timeout{micros / 1000000, static_cast<int>(micros % 1000000) * 1000};
  const int err = gensio_os_funcs_service(loop.os, &timeout);
  return err != GE_INTERRUPTED && !loop.signal.ready;
}

}  // namespace pc
