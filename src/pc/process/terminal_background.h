#pragma once

#include <string_view>

namespace pc {

// True when the process is in a background process group of its controlling
// terminal (as under `timeout` without --foreground, or `cmd &`): changing the
// terminal's modes there would stop it by SIGTTOU. False without a terminal.
bool InTerminalBackground();

// Says so in one line, with SIGTTOU ignored so that the line gets out even on
// a terminal set to stop background writers, and ends the run with status 1
// (logged as "background", with the archive and port words as given), touching
// nothing else.
[[noreturn]] void EndStartedInBackground(std::string_view archive, std::string_view port);

}  // namespace pc
