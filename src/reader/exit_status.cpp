/*
 * Formats one diagnostic line from what failed and strerror's reason, then writes it to standard
 * error.
 */
#include "reader/exit_status.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace letterruns {

void report_error(stream_io& io, const char* what, int error) {
    char line[256];
    const int length =
        std::snprintf(line, sizeof line, "letterruns: %s error: %s\n", what, std::strerror(error));
    // snprintf returns the untruncated length, so a longer message is cut to the 255 bytes held.
    if (length > 0) {
        io.write_diagnostic(line, std::min(static_cast<std::size_t>(length), sizeof line - 1));
    }
}

}  // namespace letterruns
