#pragma once

#include "platform/stream_io.hpp"

namespace letterruns {

// The process's exit statuses: 0 when the whole input was read and every line written, 1 after
// a read error or a failed write, each reported by one line.
inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1;

// Writes "letterruns: WHAT error: REASON" to standard error.
void report_error(stream_io& io, const char* what, int error);

}  // namespace letterruns
