#pragma once

namespace letterruns {

// From here on the process can only read standard input, write standard output and standard
// error, wait for them, and exit: whatever the input does to it, it can open, run or reach
// nothing else. Where the system offers no such confinement this does nothing.
void confine_process();

}  // namespace letterruns
