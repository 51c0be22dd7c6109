// The program from start-up to its end: argument checks, the usage and
// port-name error screens, and the run sequence of the upload.
#pragma once

[[noreturn]] void RunKavendo();
