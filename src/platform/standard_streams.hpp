#pragma once

#include "platform/positioned_input.hpp"
#include "platform/stream_io.hpp"

namespace letterruns {

// Standard input carries raw bytes: on systems with text-mode streams it goes into binary
// mode, so that CR LF pairs and 0x1A arrive unchanged. Standard output and standard error
// keep the system's default mode.
void prepare_standard_streams();

// A person at a terminal would otherwise see the program wait in silence for typed input, with
// any file names they gave ignored: when standard input is a terminal, one line on standard
// error says what the program reads and how to end typed input. Called before confinement.
void explain_terminal_input();

// The process's own standard input, output and error.
stream_io& standard_streams();

// Standard input as a file that threads can read at offsets: when it is a regular file or a
// block device whose offset can be asked (on Windows, a disk file); null otherwise (pipes,
// sockets, terminals, character devices) and on systems without positioned reads. Asked before
// confinement.
positioned_input* positioned_standard_input();

}  // namespace letterruns
