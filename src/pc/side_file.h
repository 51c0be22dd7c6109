// A file the run writes beside its screen (the run log, the line trace). It is
// opened and written without blocking, so that a FIFO nobody reads, a full one
// or a full disk never holds the run or changes how it ends: a file that cannot
// take what is written is dropped for the rest of the run, and one line on
// standard error at the end names it and says why.
//
// It is opened by the shared-folder rule (shared_folder_open.h): a file the rule
// refuses is dropped the same way, with the rule's words as the reason.
//
// A line appended to a shared log (AppendLine) goes in whole or not at all,
// however many runs append at once.
//
//   SideFile log("run log", "this run's line is not in it");
//   if (log.Open(path, OpenFor::kAppend)) log.AppendLine(line);
#pragma once

#include <string>
#include <string_view>

#include "pc/shared_folder_open.h"

namespace pc {

class SideFile {
 public:
  // `what` names the file in the message, `lost` says what a failed write cost.
  SideFile(std::string what, std::string lost);
  ~SideFile();
  SideFile(const SideFile&) = delete;
  SideFile& operator=(const SideFile&) = delete;

  // Opens `path` for writing, created when missing, appended to or made new.
  // False, with the message kept, when it cannot be opened or is refused.
  bool Open(const std::string& path, OpenFor how);
  bool IsOpen() const { return fd_ >= 0; }
  // All of `bytes`, or the file is dropped and false returned.
  bool Write(std::string_view bytes);
  // `line` and its newline, on a line of its own, in one write to a file opened
  // for appending; a write the file took only part of is undone. False, with
  // the file dropped, when it did not go in.
  bool AppendLine(std::string_view line);
  void Close();

 private:
  void Drop(int error, bool opening);
  void Drop(const std::string& reason);

  std::string what_;
  std::string lost_;
  std::string path_;
  int fd_ = -1;
};

// Why a file took nothing, in words an operator reads in the message: a FIFO
// without a reader and a full one are said as such.
std::string SideFileReason(int error);

}  // namespace pc
