#pragma once

#include <algorithm>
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

// Room that a piece of `size` bytes needs: every chunk the piece can complete, with a partial
// chunk waiting before it, and the kernels' slack. Near the top of size_t the bound does not
// fit; bound_fits says so, and such a size is refused before these are used.
constexpr bool bound_fits(std::size_t size) {
    return size / read_request_size + 1 <= (SIZE_MAX - scan_slack) / max_chunk_output;
}
constexpr std::size_t lines_bound(std::size_t size) {
    return (size / read_request_size + 1) * max_chunk_output + scan_slack;
}
constexpr std::size_t progress_bound(std::size_t size) {
    return (size / read_request_size + 1) * max_progress_line;
}

// Output room for chunks: lines room for `chunks` chunks, and progress room (none is needed
// where progress lines are not wanted).
struct output_room {
    std::size_t lines;
    std::size_t progress;
    bool wants_progress;

    std::size_t chunks() const {
        const std::size_t by_lines =
            lines < scan_slack ? 0 : (lines - scan_slack) / max_chunk_output;
        return wants_progress ? std::min(by_lines, progress / max_progress_line) : by_lines;
    }
};

// What a bounded step consumed and wrote.
struct stream_step {
    std::size_t consumed = 0;
    scanned_sizes written;
};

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

    // Scans as much of `data` as `room` has space for, whole chunks at a time, and takes in the
    // bytes of a partial chunk at the end, which need no room yet. Nothing is consumed when the
    // room is below one chunk's (lines_bound(0), and progress_bound(0) if progress is wanted),
    // or when `size` and the waiting bytes together do not fit in size_t.
    stream_step stream(const std::uint8_t* data, std::size_t size, std::uint8_t* lines,
                       char* progress, output_room room);

    // Scans the waiting partial chunk, if any. The total then counts the whole input, and the
    // next piece starts a new input (with the start total given at construction). Room needed:
    // lines_bound(0) and progress_bound(0).
    scanned_sizes finish(std::uint8_t* lines, char* progress);

    std::uint32_t total_bytes_read() const { return total_.value(); }

    // Bytes of a partial chunk taken in and not yet scanned.
    std::size_t waiting() const { return waiting_; }

private:
    void start_new_input_if_finished();

    scan_functions scan_;
    byte_total total_;
    std::uint32_t start_total_;
    bool finished_ = false;
    std::size_t waiting_ = 0;
    alignas(64) std::uint8_t chunk_buffer_[chunk_buffer_size + scan_slack] = {};
};

}  // namespace letterruns
