#pragma once

#include <cstddef>
#include <cstdint>

namespace letterruns {

// The chunk size, part of the output format: chunk borders fall at input offsets that are
// multiples of this, however the reads actually arrive.
inline constexpr std::size_t chunk_size = 511;
// A chunk's buffer is one byte longer than the chunk, so every run ends inside it.
inline constexpr std::size_t chunk_buffer_size = 512;
inline constexpr std::size_t min_run_length = 4;
inline constexpr std::size_t max_run_length = 54;
inline constexpr std::uint32_t progress_modulus = 133;

// Every run takes at least one byte of its chunk for its newline, so a chunk's lines never
// outgrow the chunk by more than that one byte.
inline constexpr std::size_t max_chunk_output = chunk_size + 1;

// A line takes min_run_length letters and a separator, except the chunk's last: the most lines
// one chunk can give.
inline constexpr std::size_t max_chunk_lines = chunk_size / (min_run_length + 1) + 1;
// The offsets functions may write this many entries past the ones they return, as the lines'
// scan_slack: eight at a time, whatever is due.
inline constexpr std::size_t offsets_slack = 8;

// The vector kernels copy runs with fixed 64-byte loads and stores: they may read this many
// bytes past a chunk's 512th byte and write this many past the end of what they return.
inline constexpr std::size_t scan_slack = 64;

}  // namespace letterruns
