// A host name looked up without holding the run: glibc's getaddrinfo_a, whose
// end is told through a pipe, so that a wait can watch it beside the keyboard
// and the signals (a descriptor and a deadline, like every other wait).
//
//   NameLookup lookup("box", "4001");  started; numeric addresses are done at once
//   lookup.Fd()                        readable once the lookup may have ended
//   lookup.Done()                      true once it has: then `addresses`, or
//                                      `reason` in words ("name not found", ...)
//
// A lookup still running when its owner goes is cancelled; one that glibc cannot
// cancel any more is left to finish on its own thread, and its memory with it.
#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

namespace pc {

struct ResolvedAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
};

class NameLookup {
 public:
  NameLookup(const std::string& host, const std::string& port);
  ~NameLookup();
  NameLookup(const NameLookup&) = delete;
  NameLookup& operator=(const NameLookup&) = delete;

  int Fd() const;
  bool Done();

  std::vector<ResolvedAddress> addresses;
  std::string reason;

  struct Request;  // glibc's request and what it points at

 private:
  void Finish(int error);

  Request* request_ = nullptr;
  bool done_ = false;
};

// What a failed lookup's error means for the operator.
std::string LookupErrorText(int error);

}  // namespace pc
