// The one event loop of every network line in the run: libgensio's selector,
// with libgensio's functions on it, two of them patched: each socket it makes
// gets our options (socket_options.h) and is told to the connection being
// opened, and each read it makes is counted for the connection it reads for.
// The keyboard, the signal pipe and the name lookup's pipe sit on the same
// selector, so one wait wakes for any of them.
//
//   TheLoop(reason)              started by the first connection; null with
//                                `reason` when it cannot be
//   ServiceOnce(loop, micros)    runs events once, for up to `micros`
//   SetWatch / Arm               a descriptor watched beside libgensio's own
#pragma once

#include <gensio/gensio_os_funcs.h>
#include <gensio/selector.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pc {

// What the patched functions tell a connection: its socket, once made, and how
// many bytes libgensio read from it.
struct SocketCount {
  gensio_iod* iod = nullptr;
  std::uint64_t raw_in = 0;
};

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
  // libgensio's own socket calls, which the patched ones wrap.
  decltype(gensio_os_funcs::read) read = nullptr;
  decltype(gensio_os_funcs::socket_set_setup) socket_set_setup = nullptr;
  SocketCount* opening = nullptr;  // the connection whose socket is being made
  std::vector<SocketCount*> sockets;
};

Loop* TheLoop(std::string& reason);

// Runs events once for up to `micros`; false when a signal cut the wait or is
// waiting to be serviced.
bool ServiceOnce(Loop& loop, std::int64_t micros);

// Watches `fd` (-1 for none) in `w`'s place.
void SetWatch(Loop& loop, Loop::Watch& w, int fd);
// Arms `w` for the next wait; `ready` says afterwards whether it fired.
void Arm(Loop& loop, Loop::Watch& w);

}  // namespace pc
