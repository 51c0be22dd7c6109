// Running a program as an ordinary user from a root test run, to see what such
// a user is refused.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "pty_process.h"

namespace ktest {

// The ordinary user a root test run drops to (nobody); nullopt when there is none.
std::optional<PtyOptions::User> OrdinaryUser();

// `program` as `user` can start it: the program itself where the user can
// reach it, else a copy in `folder`, which the user must be able to enter (a
// build inside a folder only its owner may enter is out of the user's reach).
// "" with the reason in `why` when neither can be started.
std::string StartableBy(const PtyOptions::User& user, const std::string& program,
                        const std::filesystem::path& folder, std::string& why);

}  // namespace ktest
