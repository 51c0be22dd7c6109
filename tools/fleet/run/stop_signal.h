// SIGHUP, SIGTERM and SIGINT noted rather than obeyed, for the fleet's
// processes that must say how they ended (the scheduler, the overview, the
// attached command) before they do.
#pragma once

namespace fleet {

void CatchStopSignals();
// The signal caught, 0 while none has come.
int StopSignal();

}  // namespace fleet
