#pragma once

#include <cstddef>
#include <cstdint>

namespace letterruns {

// How the parallel reader cuts a file into parts, and when it is worth its threads.
struct parallel_settings {
    // Whole chunks per part, about 2 MiB: fewer reads, writes and hand-overs than smaller parts.
    // The sizes tried for this and min_bytes are in docs/performance.md.
    std::size_t part_chunks = 4096;
    // A part is read and scanned a slice at a time, about 256 KiB: each slice is scanned while
    // the copy that the operating system just made of it is in the second-level cache (1 MiB here),
    // and a worker needs input room for one slice, not a part.
    std::size_t slice_chunks = 512;
    // Smaller files take the stream reader, which is as fast on them.
    std::uint64_t min_bytes = std::uint64_t{48} << 20;
    // A worker's buffers take about 4 MiB; reading tops out at the memory bandwidth long
    // before this many workers.
    unsigned max_workers = 8;
    // Tests only: this many workers, whatever the processors and the file's size.
    unsigned forced_workers = 0;
};

}  // namespace letterruns
