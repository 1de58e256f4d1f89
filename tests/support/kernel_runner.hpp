#pragma once

#include <algorithm>
#include <array>
#include <string>

#include "engine/constants.hpp"
#include "engine/scan.hpp"

namespace letterruns_test {

// Runs one kernel over one chunk and returns its lines. The bytes past the chunk are letters,
// so that a kernel that lets a run continue past n is caught.
inline std::string scan_with(letterruns::scan_kernel kernel, const std::string& chunk) {
    using namespace letterruns;
    std::array<std::uint8_t, chunk_buffer_size + scan_slack> buffer;
    buffer.fill('x');
    std::copy(chunk.begin(), chunk.end(), buffer.begin());
    std::array<std::uint8_t, max_chunk_output + scan_slack> out{};
    const std::size_t length = kernel_function(kernel)(buffer.data(), chunk.size(), out.data());
    return std::string(out.begin(), out.begin() + static_cast<long>(std::min(length, out.size())));
}

}  // namespace letterruns_test
