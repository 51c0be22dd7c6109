// A pseudo-terminal pair, the one way tests make a pty. A test that plays the
// far end of a serial line points KAVENDO_COMn at SlavePath() and reads or
// writes the master; PtyProcess builds a program's own terminal on OpenPty.
#pragma once

#include <sys/ioctl.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "exit_status.h"

namespace ktest {

struct PtyFds {
  int master = -1;
  int slave = -1;
  std::string slave_path;
};

// Both ends close-on-exec; `size` may be null. Throws on failure.
PtyFds OpenPty(const winsize* size = nullptr);

// Puts the terminal at `fd` in raw mode: no line editing, echo, signals or
// translation, as a serial line wants it. Throws on failure.
void MakeRaw(int fd);

// Writes all of `bytes` to a non-blocking pty master, calling `while_full`
// each time the pty takes no more for now.
void WriteAll(int fd, std::string_view bytes, const std::function<void()>& while_full);

class PtyPair {
 public:
  PtyPair();  // raw mode on the slave, master non-blocking
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& SlavePath() const { return slave_path_; }
  int Master() const { return master_; }

  void Write(std::string_view bytes);
  // What has arrived within `timeout`, returning as soon as something has.
  std::string Read(std::chrono::milliseconds timeout = kDefaultTimeout);
  // Up to `count` bytes, reading until they are all there or `timeout` passed.
  std::string ReadBytes(std::size_t count, std::chrono::milliseconds timeout = kDefaultTimeout);
  // Everything received so far, read now without waiting.
  const std::string& Received();
  // Hangs the line up at the far end: the slave side sees it lost.
  void CloseMaster();

 private:
  int master_ = -1;
  int slave_ = -1;  // kept open so the line never hangs up between opens
  std::string slave_path_;
  std::string received_;
};

}  // namespace ktest
