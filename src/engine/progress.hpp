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

// Writes "<total> bytes read\n" as printf's "%u" would and returns its length.
std::size_t format_progress_line(std::uint32_t total_bytes_read, char* line);

}  // namespace letterruns
