// The connection to a network serial server through libgensio: the stack
// telnet(rfc2217),tcp(nodelay),FAMILY,ADDRESS,PORT, or the same without telnet
// for a raw port; Nagle off, since the protocol waits for each byte's echo.
//
//   ConnectGensio(address, reason)   the name looked up and the connection made,
//                                    within 5 seconds together; null with
//                                    `reason` in words (name not found, name
//                                    server not answering, refused, no route, no
//                                    answer, the wrong kind of server, a key)
//   GensioStack(rfc2217, resolved)   the stack for one looked-up address: it goes
//                                    in numeric with its family word, so no host
//                                    name is ever read as stack syntax
//
// The waits: libgensio runs its events on the run's one event set (gensio_loop,
// gensio_events), where the keyboard's descriptor, the signal pipe and the name
// lookup's pipe are too, so one epoll wait wakes at once for a byte from the
// server, a key, a signal, the lookup's end, the screen's deadline or a timer
// (libgensio's, the liveness question's), and costs nothing while all are
// quiet; the waits the operator can break in on are gensio_operator_wait.
//
// What the connection must survive: the socket has TCP keepalive and a user
// timeout (socket_options), so a network that drops packets is a lost line
// within seconds; over RFC 2217 a line that has been quiet for a few seconds
// asks the server something, which a frozen server or a dead relay leaves
// unanswered (liveness_check); data is read only while the UART can take it,
// and what carries no data is held to a byte budget (flood_budget). The wrong
// kind of server is refused at the connect (gensio_server_check, with the
// telnet look at a raw port's first bytes in telnet_look); each address a name
// has is tried in turn (gensio_connect); the connection's own events, data and
// settings are gensio_link.cpp.
#pragma once

#include <memory>
#include <string>

#include "pc/network_line/name_lookup.h"
#include "pc/network_line/network_line.h"

struct gensio_os_funcs;

namespace pc {

std::unique_ptr<NetworkLink> ConnectGensio(const NetworkAddress& address, std::string& reason);

std::string GensioStack(bool rfc2217, const ResolvedAddress& resolved);

// The link over `stack` as given, for the fuzzer: the connection's own code over
// any lowest layer libgensio makes (a local socket the caller serves).
// `while_opening` runs once the stack is being opened, before the wait for it.
std::unique_ptr<NetworkLink> OpenGensioStack(const std::string& stack,
                                             const NetworkAddress& address, std::string& reason,
                                             void (*while_opening)(void*), void* data);

// How the event loop is started, at the first connection: 0 with libgensio's
// functions on the event set (GensioEventsStart), or a gensio error. Tests put
// in one that fails; null puts ours back.
using GensioLoopStart = int (*)(gensio_os_funcs** os);
void SetGensioLoopStart(GensioLoopStart start);

}  // namespace pc
