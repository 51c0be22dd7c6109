// The DOS command line and environment as the program reads them.
#pragma once

#include <string>
#include <vector>

#include "pc/dos/short_string.h"

namespace pc {

// Keeps the program's arguments, joined by single blanks, as the command tail.
void SetCommandLine(int argc, char** argv);

// The n-th word (1-based) of the command tail, split at every byte of 32 or
// below; the empty string when there is no such word. ParamStr(0) is the
// program's name.
ShortString ParamStr(int n);

// The environment entries ("NAME=value"), in the process's order.
std::vector<std::string> EnvironmentEntries();

}  // namespace pc
