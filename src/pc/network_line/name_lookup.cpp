/*
 * Tries the host as a numeric address first, which settles the lookup inside the constructor;
 * anything else becomes an asynchronous glibc request. When that ends, glibc runs Notify on a
 * thread of its own, and the byte it writes wakes whoever waits on Fd(). Done() then asks the
 * request for its state, and Finish copies the addresses out or puts the error into words.
 */
#include "pc/network_line/name_lookup.h"

#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace pc {

namespace {

// One pipe for every lookup of the run; a byte in it only says "look again",
// since a request's own state is what counts.
int notify_read = -1;
int notify_write = -1;

bool OpenNotifyPipe() {
  if (notify_read >= 0) return true;
  int fds[2];
  // Non-blocking at both ends: DrainNotifyPipe reads until the pipe is empty and would otherwise
  // hang there, and Notify must not block on a full pipe, where a wake-up is already waiting
  // anyway.
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  notify_read = fds[0];
  notify_write = fds[1];
  return true;
}

void Notify(sigval) {
  const char byte = 0;
  ssize_t ignored = write(notify_write, &byte, 1);
  (void)ignored;
}

void DrainNotifyPipe() {
  char bytes[64];
  while (read(notify_read, bytes, sizeof bytes) > 0) {
  }
}

addrinfo StreamHints(int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = flags | AI_NUMERICSERV;
  return hints;
}

}  // namespace

// Owned by the lookup, or by glibc's thread once the lookup was left behind:
// a left request stays reachable from here, so that it is not taken for a leak.
struct NameLookup::Request {
  // The block holds bare pointers to these strings and hints, so they live on the heap beside it
  // and must stay unchanged while glibc works on the request.
  std::string host;
  std::string port;
  addrinfo hints{};
  gaicb block{};
  Request* next_left = nullptr;
};

namespace {
NameLookup::Request* left_requests = nullptr;
}

NameLookup::NameLookup(const std::string& host, const std::string& port) {
  // A numeric address needs no name server.
  addrinfo hints = StreamHints(AI_NUMERICHOST);
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) == 0) {
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      ResolvedAddress r;
      std::memcpy(&r.address, a->ai_addr, a->ai_addrlen);
      r.length = a->ai_addrlen;
      addresses.push_back(r);
    }
    freeaddrinfo(found);
    done_ = true;
    return;
  }
  if (!OpenNotifyPipe()) {
    reason = "cannot start a name lookup";
    done_ = true;
    return;
  }
  request_ = new Request;
  request_->host = host;
  request_->port = port;
  request_->hints = StreamHints(0);
  request_->block.ar_name = request_->host.c_str();
  request_->block.ar_service = request_->port.c_str();
  request_->block.ar_request = &request_->hints;
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD;
  event.sigev_notify_function = Notify;
  gaicb* list[] = {&request_->block};
  const int error = getaddrinfo_a(GAI_NOWAIT, list, 1, &event);
  // A request that could not be queued sends no notification, so it is finished here.
  if (error != 0) Finish(error);
}

NameLookup::~NameLookup() {
  if (request_ == nullptr) return;
  // Still being worked on: deleting the request now would leave glibc's thread using freed memory,
  // so it goes onto the list instead.
  if (!done_ && gai_cancel(&request_->block) == EAI_NOTCANCELED) {
    request_->next_left = left_requests;
    left_requests = request_;
    return;
  }
  if (request_->block.ar_result != nullptr) freeaddrinfo(request_->block.ar_result);
  delete request_;
}

int NameLookup::Fd() const {
  return done_ ? -1 : notify_read;
}

bool NameLookup::Done() {
  if (done_) return true;
  // Drained before the state is read: a lookup ending in between leaves its byte in the pipe for
  // the next wait. The other way round, that byte could be swallowed and the wait sleep on.
  DrainNotifyPipe();
  const int error = gai_error(&request_->block);
  if (error == EAI_INPROGRESS) return false;
  Finish(error);
  return true;
}

void NameLookup::Finish(int error) {
  done_ = true;
  if (error != 0) {
    reason = LookupErrorText(error);
    return;
  }
  for (addrinfo* a = request_->block.ar_result; a != nullptr; a = a->ai_next) {
    ResolvedAddress r;
    std::memcpy(&r.address, a->ai_addr, a->ai_addrlen);
    r.length = a->ai_addrlen;
    addresses.push_back(r);
  }
  if (addresses.empty()) reason = "name not found";
}

std::string LookupErrorText(int error) {
  switch (error) {
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
      return "name not found";
    case EAI_AGAIN:
      return "the name server is not answering";
    case EAI_FAIL:
      return "the name server failed";
    case EAI_SYSTEM:
      return "the name lookup failed";
    default:
      return gai_strerror(error);
  }
}

}  // namespace pc
