#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/constants.hpp"

namespace letterruns {

// "4294967295 bytes read\n" is the longest line.
inline constexpr std::size_t max_progress_line = 24;

constexpr bool progress_due(std::uint32_t total_bytes_read) {
    return total_bytes_read % progress_modulus == 0;
}

// The running total of bytes read. It is 32 bits wide and wraps modulo 2^32, part of the output
// format: the progress rule and the printed value both use the wrapped value.
class byte_total {
public:
    constexpr explicit byte_total(std::uint32_t start = 0) : total_bytes_read_(start) {}

    // Counts one chunk of n bytes; true when a progress line is due after it.
    constexpr bool add_chunk(std::size_t n) {
        total_bytes_read_ += static_cast<std::uint32_t>(n);
        return progress_due(total_bytes_read_);
    }

    constexpr std::uint32_t value() const { return total_bytes_read_; }

private:
    std::uint32_t total_bytes_read_;
};

// Writes "<total> bytes read\n" as printf's "%u" would and returns its length.
std::size_t format_progress_line(std::uint32_t total_bytes_read, char* line);

}  // namespace letterruns
