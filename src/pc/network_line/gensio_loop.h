// The one event loop of every network line in the run: libgensio's events on
// the run's event set (gensio_events.h), with libgensio's functions patched in
// three places: each socket it makes gets our options (socket_options.h) and is
// told to the connection being opened, each read it makes is counted for the
// connection it reads for, and a socket it closes is told to its connection.
// The keyboard, the signal pipe and the name lookup's pipe are members of the
// same set, so one wait wakes for any of them.
//
//   TheLoop(reason)              started by the first connection; null with
//                                `reason` when it cannot be
//   ServiceOnce(loop, micros)    one round of events, for up to `micros`
//   SetWatch / Arm               a descriptor whose input ends a round
#pragma once

#include <gensio/gensio_os_funcs.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pc {

// What the patched functions tell a connection: its socket, once made, how
// many bytes libgensio read from it (and the first of them, telnet and all, so
// that a server that closes at once can be quoted), and whether libgensio
// closed it (after an error it met on it).
struct SocketCount {
  static constexpr std::size_t kFirstBytesKept = 512;
  gensio_iod* iod = nullptr;
  std::uint64_t raw_in = 0;
  std::string first_bytes;
  bool closed = false;
};

struct Loop {
  gensio_os_funcs* os = nullptr;
  // Members of the set whose input ends a round while armed. An unarmed one
  // that has input (a key during the clean start) is taken off the set until it
  // is armed again, so that a round it cannot end does not spin on it.
  struct Watch {
    int fd = -1;
    bool armed = false;
    bool ready = false;
    bool parked = false;
  };
  Watch key;
  Watch signal;
  Watch lookup;
  // libgensio's own socket calls, which the patched ones wrap.
  decltype(gensio_os_funcs::read) read = nullptr;
  decltype(gensio_os_funcs::socket_set_setup) socket_set_setup = nullptr;
  decltype(gensio_os_funcs::close) close = nullptr;
  decltype(gensio_os_funcs::graceful_close) graceful_close = nullptr;
  SocketCount* opening = nullptr;  // the connection whose socket is being made
  std::vector<SocketCount*> sockets;
};

Loop* TheLoop(std::string& reason);
// Whether a connection has started the loop in this process already.
bool LoopStarted();

// One round of events until `micros` from now at the latest (kNoDeadline less
// now, or more: none); false when a signal cut it or is waiting to be serviced.
bool ServiceOnce(Loop& loop, std::int64_t micros);

// Watches `fd` (-1 for none) in `w`'s place.
void SetWatch(Loop& loop, Loop::Watch& w, int fd);
// Arms `w` for the next round; `ready` says afterwards whether it had input.
void Arm(Loop& loop, Loop::Watch& w);

}  // namespace pc
