#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <vector>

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
    const std::size_t length =
        kernel_functions(kernel).chunk(buffer.data(), chunk.size(), out.data());
    return std::string(out.begin(), out.begin() + static_cast<long>(std::min(length, out.size())));
}

// Runs one kernel's offsets function over one chunk, followed by letters as above, from input
// offset `at`. The entries past those it returns and its scratch hold a guard value, which the
// function must leave; the result ends with that guard when it does not.
inline std::vector<std::uint64_t> offsets_with(letterruns::scan_kernel kernel,
                                               const std::string& chunk, std::uint64_t at) {
    using namespace letterruns;
    constexpr std::uint64_t guard = 0x5A5A5A5A5A5A5A5A;
    std::array<std::uint8_t, chunk_buffer_size + scan_slack> buffer;
    buffer.fill('x');
    std::copy(chunk.begin(), chunk.end(), buffer.begin());
    std::vector<std::uint64_t> offsets(max_chunk_lines + offsets_slack + 8, guard);
    const std::size_t count =
        kernel_functions(kernel).offsets(buffer.data(), chunk.size(), at, offsets.data());
    const bool intact =
        count <= max_chunk_lines &&
        std::all_of(offsets.begin() + static_cast<long>(max_chunk_lines + offsets_slack),
                    offsets.end(), [](std::uint64_t entry) { return entry == guard; });
    offsets.resize(std::min(count, max_chunk_lines));
    if (!intact) {
        offsets.push_back(guard);
    }
    return offsets;
}

// One kernel's count of a chunk's line bytes, laid out as above.
inline std::size_t count_with(letterruns::scan_kernel kernel, const std::string& chunk) {
    using namespace letterruns;
    std::array<std::uint8_t, chunk_buffer_size + scan_slack> buffer;
    buffer.fill('x');
    std::copy(chunk.begin(), chunk.end(), buffer.begin());
    return kernel_functions(kernel).count(buffer.data(), chunk.size());
}

// Runs one kernel's block function over whole chunks laid one after another, followed by
// letters, and returns their lines.
inline std::string scan_block_with(letterruns::scan_kernel kernel, const std::string& chunks) {
    using namespace letterruns;
    const std::size_t count = chunks.size() / chunk_size;
    std::string buffer = chunks.substr(0, count * chunk_size);
    buffer.append(chunk_buffer_size + scan_slack, 'x');
    std::string out(count * max_chunk_output + scan_slack, '\0');
    const std::size_t length =
        kernel_functions(kernel).block(reinterpret_cast<const std::uint8_t*>(buffer.data()), count,
                                       reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(std::min(length, out.size()));
    return out;
}

// The block function with offsets over the same layout, from input offset `at`: its lines and
// offsets; the offsets end with a guard value when it wrote past its room.
struct located_lines {
    std::string lines;
    std::vector<std::uint64_t> offsets;
};
inline located_lines scan_block_located_with(letterruns::scan_kernel kernel,
                                             const std::string& chunks, std::uint64_t at) {
    using namespace letterruns;
    constexpr std::uint64_t guard = 0x5A5A5A5A5A5A5A5A;
    const std::size_t count = chunks.size() / chunk_size;
    std::string buffer = chunks.substr(0, count * chunk_size);
    buffer.append(chunk_buffer_size + scan_slack, 'x');
    std::string out(count * max_chunk_output + scan_slack, '\0');
    const std::size_t room = count * max_chunk_lines + offsets_slack;
    std::vector<std::uint64_t> offsets(room + 8, guard);
    const block_written written = kernel_functions(kernel).block_offsets(
        reinterpret_cast<const std::uint8_t*>(buffer.data()), count,
        reinterpret_cast<std::uint8_t*>(out.data()), at, offsets.data());
    const bool intact = std::all_of(offsets.begin() + static_cast<long>(room), offsets.end(),
                                    [](std::uint64_t entry) { return entry == guard; });
    out.resize(std::min(written.lines, out.size()));
    offsets.resize(std::min(written.offsets, room));
    if (!intact) {
        offsets.push_back(guard);
    }
    return {out, offsets};
}

// One kernel's count of the line bytes of whole chunks, laid out as for the block function.
inline std::size_t count_block_with(letterruns::scan_kernel kernel, const std::string& chunks) {
    using namespace letterruns;
    const std::size_t count = chunks.size() / chunk_size;
    std::string buffer = chunks.substr(0, count * chunk_size);
    buffer.append(chunk_buffer_size + scan_slack, 'x');
    return kernel_functions(kernel).count_block(
        reinterpret_cast<const std::uint8_t*>(buffer.data()), count);
}

// The scalar kernel's lines for the same chunks, one at a time.
inline std::string scan_each_with_scalar(const std::string& chunks) {
    using namespace letterruns;
    std::string lines;
    for (std::size_t offset = 0; offset + chunk_size <= chunks.size(); offset += chunk_size) {
        lines += scan_with(scan_kernel::scalar, chunks.substr(offset, chunk_size));
    }
    return lines;
}

}  // namespace letterruns_test
