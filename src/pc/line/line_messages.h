// The operator's line for a port whose host line could not be opened or was
// lost while in use, local or on the network.
#pragma once

#include <string>

namespace pc {

// "kavendo: COM2 (/dev/ttyUSB0): Permission denied - add your user to the
// dialout group", from the error the open or a later call failed with; `lost`
// for a line that failed in use. `detail` names who holds a busy port, or for
// a refused one what would let this user open it (AccessAdvice).
std::string LineErrorMessage(const std::string& name, const std::string& path, int error, bool lost,
                             const std::string& detail = "");

// The same line with the reason in words: "kavendo: COM2 (WHERE): REASON", or
// "...: line lost - REASON".
std::string LineReasonMessage(const std::string& name, const std::string& where,
                              const std::string& reason, bool lost);

// A line lost in use, local or on the network: its line for the operator at
// the end of the run, and the lost-line hook told the reason at once.
void ReportLineLost(const std::string& name, const std::string& where, const std::string& reason);
using LineLostHook = void (*)(const std::string& reason);
void SetLineLostHook(LineLostHook hook);

}  // namespace pc
