#pragma once

namespace letterruns {

// What the process does once confined: the stream reader's calls, or the parallel reader's too.
enum class confinement { stream, parallel };

// From here on the process can only read standard input, write standard output and standard
// error, wait for them, and exit: whatever the input does to it, it can open, run or reach
// nothing else. The parallel reader's threads may also read standard input at an offset, move
// its offset, and wait for each other; the confinement covers every thread of the process.
// Where the system offers no such confinement this does nothing.
void confine_process(confinement kind);

}  // namespace letterruns
