// The folder of the fleet's state files ($XDG_STATE_HOME/kavendo), opened once
// and checked on what was opened: only this user can have put anything in it.
// Every file the fleet makes there is made new (O_EXCL) and renamed through
// the one descriptor, so a name swapped in the path later reaches nothing.
//
//   StateFolder::Open(settings.state_folder, StateFolder::kMake, error)
//   folder.MakeFile("fleet-x-20261231-101500.state")   never an old file or a link
//
// Opened: the folder's own name without following a link (a link there is
// refused); the path above it as the system resolves it. Refused: a folder
// not owned by this user or writable by its group or others, and one below a
// folder another user could change (owned by neither root nor this user, or
// writable by others without the sticky bit), where its name could be taken
// and another folder put in its place.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "pc/process/unique_fd.h"

namespace fleet {

class StateFolder {
 public:
  enum Missing { kRefuse, kMake };

  // `path` as the state folder, made (0700, with every missing folder above
  // it) when missing and `missing` is kMake; nullopt with the one line that
  // names it and says why in `error`.
  static std::optional<StateFolder> Open(const std::string& path, Missing missing,
                                         std::string& error);
  // The folder of the state file `file`, opened as above and never made.
  static std::optional<StateFolder> OfFile(const std::string& file, std::string& error);

  const std::string& Path() const { return path_; }
  int Fd() const { return fd_.Get(); }
  std::string PathOf(const std::string& name) const { return path_ + "/" + name; }

  // `name` made new (O_EXCL, 0600) and open for writing; invalid, errno set,
  // when it cannot be, also when anything, a link too, has that name.
  pc::UniqueFd MakeFile(const std::string& name) const;
  // A new file under the first name from `next` that nothing has (random
  // ones by default), its name in `made`; invalid when none could be made.
  pc::UniqueFd MakeUniqueFile(const std::string& prefix, const std::string& suffix,
                              std::string& made,
                              const std::function<std::string()>& next = nullptr) const;
  bool Rename(const std::string& from, const std::string& to) const;
  void Remove(const std::string& name) const;

 private:
  StateFolder(std::string path, pc::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::string path_;
  pc::UniqueFd fd_;
};

// The name of `path` after its last '/'.
std::string FileNameOf(const std::string& path);

}  // namespace fleet
