#pragma once

namespace pc {

// Opens /dev/null on any of descriptors 0-2 that is closed, so that the terminal
// or a serial line opened later never takes its number and receives what was
// meant for standard output or error. Call it before anything opens a file.
void OpenClosedStandardDescriptors();

}  // namespace pc
