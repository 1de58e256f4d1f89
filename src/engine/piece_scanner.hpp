#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "engine/constants.hpp"
#include "engine/progress.hpp"
#include "engine/scan.hpp"

namespace letterruns {

// What one step of scanning wrote: bytes of lines and bytes of progress lines, and line offsets
// where they are wanted.
struct scanned_sizes {
    std::size_t lines = 0;
    std::size_t progress = 0;
    std::size_t offsets = 0;
};

// Scans `count` whole chunks laid one after another from `chunks`, which follow the bytes
// counted in `total`: each chunk's progress line, if one is due, goes to `progress`, and the
// lines of all of them to `lines`. `total` moves past them. The kernel's block contract holds:
// chunk_buffer_size + scan_slack bytes readable from the last chunk's start, room for
// count * max_chunk_output + scan_slack bytes of lines and count * max_progress_line of progress.
// A null `progress` asks for no progress lines. With `offsets`, the chunks' first at input
// offset `at`, their lines' offsets go there too, with room for count * max_chunk_lines +
// offsets_slack entries.
scanned_sizes scan_whole_chunks(scan_functions scan, const std::uint8_t* chunks, std::size_t count,
                                byte_total& total, std::uint8_t* lines, char* progress,
                                std::uint64_t* offsets = nullptr, std::uint64_t at = 0);

// The same for one chunk of 1 to chunk_size bytes, under the kernel's chunk contract.
scanned_sizes scan_one_chunk(scan_functions scan, const std::uint8_t* chunk, std::size_t n,
                             byte_total& total, std::uint8_t* lines, char* progress);

// Room that a piece of `size` bytes needs: every chunk the piece can complete, with a partial
// chunk waiting before it, and the kernels' slack. Near the top of size_t the bound does not
// fit; bound_fits says so, and such a size is refused before these are used.
constexpr bool bound_fits(std::size_t size) {
    return size / chunk_size + 1 <= (SIZE_MAX - scan_slack) / max_chunk_output;
}
constexpr std::size_t lines_bound(std::size_t size) {
    return (size / chunk_size + 1) * max_chunk_output + scan_slack;
}
constexpr std::size_t progress_bound(std::size_t size) {
    return (size / chunk_size + 1) * max_progress_line;
}

// Whether `size` bytes after the first `taken` bytes of an input that starts at input offset
// `offset` all have offsets below 2^64.
constexpr bool offsets_fit(std::uint64_t offset, std::uint64_t taken, std::uint64_t size) {
    if (size == 0) {
        return true;
    }
    // offset + taken is 2^64 or more: no byte fits.
    return taken <= UINT64_MAX - offset && size - 1 <= UINT64_MAX - (offset + taken);
}
// An input may start at `offset` when a whole chunk fits there.
constexpr bool start_fits(std::uint64_t offset) {
    return offsets_fit(offset, 0, chunk_size);
}

// Output room for chunks: lines room for `chunks` chunks, and progress room and offsets room
// (none is needed of what is not wanted).
struct output_room {
    std::size_t lines;
    std::size_t progress;
    bool wants_progress;
    std::size_t offsets;
    bool wants_offsets;

    std::size_t chunks() const {
        const std::size_t by_lines =
            lines < scan_slack ? 0 : (lines - scan_slack) / max_chunk_output;
        const std::size_t by_progress =
            wants_progress ? std::min(by_lines, progress / max_progress_line) : by_lines;
        const std::size_t by_offsets =
            offsets < offsets_slack ? 0 : (offsets - offsets_slack) / max_chunk_lines;
        return wants_offsets ? std::min(by_progress, by_offsets) : by_progress;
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
    // An input whose first byte is at `start_offset`, a multiple of chunk_size: the
    // total starts there, wrapped to 32 bits, and line offsets count from there.
    explicit piece_scanner(scan_functions scan, std::uint64_t start_offset = 0)
        : scan_(scan),
          total_(static_cast<std::uint32_t>(start_offset)),
          start_total_(static_cast<std::uint32_t>(start_offset)),
          start_offset_(start_offset) {}

    // Scans every chunk that `data` completes. `lines` has room for lines_bound(size) bytes,
    // `progress` for progress_bound(size) and `offsets`, unless null (no offsets wanted), for
    // max_chunk_lines entries a chunk and offsets_slack: each line's input offset, in step with
    // the lines.
    scanned_sizes feed(const std::uint8_t* data, std::size_t size, std::uint8_t* lines,
                       char* progress, std::uint64_t* offsets = nullptr);

    // Scans as much of `data` as `room` has space for, whole chunks at a time, and takes in the
    // bytes of a partial chunk at the end, which need no room yet. Nothing is consumed when the
    // room is below one chunk's (lines_bound(0), and progress_bound(0) if progress is wanted),
    // or when `size` and the waiting bytes together do not fit in size_t.
    stream_step stream(const std::uint8_t* data, std::size_t size, std::uint8_t* lines,
                       char* progress, std::uint64_t* offsets, output_room room);

    // Scans the waiting partial chunk, if any. The total then counts the whole input, and the
    // next piece starts a new input (with the start total given at construction). Room needed:
    // lines_bound(0) and progress_bound(0).
    scanned_sizes finish(std::uint8_t* lines, char* progress, std::uint64_t* offsets = nullptr);

    // The sizes that feed and finish would write for the same input, without writing: the
    // scanner moves on as they move it. No progress room is assumed: progress is counted.
    scanned_sizes count(const std::uint8_t* data, std::size_t size);
    scanned_sizes count_end();

    std::uint32_t total_bytes_read() const { return total_.value(); }

    // Bytes of a partial chunk taken in and not yet scanned.
    std::size_t waiting() const { return waiting_; }

    // Whether a next piece of `size` bytes keeps every input offset below 2^64.
    bool piece_fits(std::size_t size) const {
        return offsets_fit(start_offset_, finished_ ? 0 : scanned_ + waiting_, size);
    }

private:
    void start_new_input_if_finished();
    // Cuts `data` into chunks after the waiting bytes: whole chunks where they lie go to
    // `on_block(chunks, count, done)` under the block contract, the others through the chunk
    // buffer to `on_chunk(chunk, n, done)`; `done` is what the steps before returned. A partial
    // chunk at the end waits.
    template <class chunk_step, class block_step>
    scanned_sizes walk(const std::uint8_t* data, std::size_t size, chunk_step on_chunk,
                       block_step on_block);
    scanned_sizes count_chunk(const std::uint8_t* chunk, std::size_t n);
    // Scans one chunk of n bytes (1 to chunk_size) under the chunk contract.
    scanned_sizes scan_chunk(const std::uint8_t* chunk, std::size_t n, std::uint8_t* lines,
                             char* progress, std::uint64_t* offsets);
    // Scans whole chunks where they lie under the block contract.
    scanned_sizes scan_block(const std::uint8_t* chunks, std::size_t count, std::uint8_t* lines,
                             char* progress, std::uint64_t* offsets);

    scan_functions scan_;
    byte_total total_;
    std::uint32_t start_total_;
    std::uint64_t start_offset_;
    // Bytes of the chunks scanned since the input started.
    std::uint64_t scanned_ = 0;
    bool finished_ = false;
    std::size_t waiting_ = 0;
    alignas(64) std::uint8_t chunk_buffer_[chunk_buffer_size + scan_slack] = {};
};

}  // namespace letterruns
