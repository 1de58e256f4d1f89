#pragma once

#include "driver/stream_io.hpp"

namespace letterruns {

// Standard input carries raw bytes: on systems with text-mode streams it goes into binary
// mode, so that CR LF pairs and 0x1A arrive unchanged. Standard output and standard error
// keep the system's default mode.
void prepare_standard_streams();

// The process's own standard input, output and error.
stream_io& standard_streams();

}  // namespace letterruns
