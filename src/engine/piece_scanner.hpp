#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/constants.hpp"
#include "engine/progress.hpp"
#include "engine/scan.hpp"

namespace letterruns {

// What one step of scanning wrote: bytes of lines and bytes of progress lines.
struct scanned_sizes {
    std::size_t lines = 0;
    std::size_t progress = 0;
};

// Scans `count` whole chunks laid one after another from `chunks`, which follow the bytes
// counted in `total`: each chunk's progress line, if one is due, goes to `progress`, and the
// lines of all of them to `lines`. `total` moves past them. The kernel's block contract holds:
// chunk_buffer_size + scan_slack bytes readable from the last chunk's start, room for
// count * max_chunk_output + scan_slack bytes of lines and count * max_progress_line of progress.
// A null `progress` asks for no progress lines.
scanned_sizes scan_whole_chunks(scan_functions scan, const std::uint8_t* chunks, std::size_t count,
                                byte_total& total, std::uint8_t* lines, char* progress);

// The same for one chunk of 1 to read_request_size bytes, under the kernel's chunk contract.
scanned_sizes scan_one_chunk(scan_functions scan, const std::uint8_t* chunk, std::size_t n,
                             byte_total& total, std::uint8_t* lines, char* progress);

// Room that lines_of and progress_of need for a piece of `size` bytes: every chunk the piece
// can complete, with a partial chunk waiting before it, and the kernels' slack.
constexpr std::size_t lines_bound(std::size_t size) {
    return (size / read_request_size + 1) * max_chunk_output + scan_slack;
}
constexpr std::size_t progress_bound(std::size_t size) {
    return (size / read_request_size + 1) * max_progress_line;
}

// Scans an input handed over in pieces of any size, from memory that has no slack for the
// kernels: the pieces are cut into chunks at the same input offsets as one whole input would
// be, and a partial chunk waits here for the next piece. No allocation, no I/O.
class piece_scanner {
public:
    explicit piece_scanner(scan_functions scan, std::uint32_t start_total = 0)
        : scan_(scan), total_(start_total), start_total_(start_total) {}

    // Scans every chunk that `data` completes. `lines` has room for lines_bound(size) bytes and
    // `progress` for progress_bound(size).
    scanned_sizes feed(const std::uint8_t* data, std::size_t size, std::uint8_t* lines,
                       char* progress);

    // Scans the waiting partial chunk, if any, and starts over as a new input (with the start
    // total given at construction). Room needed: lines_bound(0) and progress_bound(0).
    scanned_sizes finish(std::uint8_t* lines, char* progress);

    std::uint32_t total_bytes_read() const { return total_.value(); }

private:
    scan_functions scan_;
    byte_total total_;
    std::uint32_t start_total_;
    std::size_t waiting_ = 0;
    alignas(64) std::uint8_t chunk_buffer_[chunk_buffer_size + scan_slack] = {};
};

}  // namespace letterruns
