// A bare pseudo-terminal pair, for a test that plays the far end of a serial
// line itself: point KAVENDO_COMn at SlavePath() and read or write Master().
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "exit_status.h"

namespace ktest {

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
  // Everything received so far, read now without waiting.
  const std::string& Received();

 private:
  int master_ = -1;
  int slave_ = -1;  // kept open so the line never hangs up between opens
  std::string slave_path_;
  std::string received_;
};

}  // namespace ktest
