#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace letterruns {

// Writes every run of one chunk as a line ("run\n") to `out` and returns the bytes written.
// Runs shorter than min_run_length give nothing; longer than max_run_length give their last
// max_run_length bytes. A run ends at the chunk's end whatever follows in memory.
//
// Contract for every kernel: `chunk` holds n bytes, 1 <= n <= chunk_size, and
// chunk_buffer_size + scan_slack bytes from `chunk` are readable (their values do not matter);
// `out` has room for max_chunk_output + scan_slack bytes.
using scan_function = std::size_t (*)(const std::uint8_t* chunk, std::size_t n, std::uint8_t* out);

// The same for `count` full chunks of chunk_size bytes laid one after another from
// `chunks`: their lines in order, as count calls of the chunk function would write them. A
// kernel can overlap the work of many chunks here. Contract: the bytes of every chunk and
// chunk_buffer_size + scan_slack bytes from the last chunk's start are readable; `out` has room
// for count * max_chunk_output + scan_slack bytes.
using scan_block_function = std::size_t (*)(const std::uint8_t* chunks, std::size_t count,
                                            std::uint8_t* out);

// Writes the input offset of each line that the chunk function writes for the same chunk, in
// the same order, and returns their number: `at` (the chunk's own offset) plus the place in the
// chunk of the line's first byte. The chunk function's reading contract; `offsets` has room for
// max_chunk_lines + offsets_slack entries, of which those past the returned count are scratch.
using scan_offsets_function = std::size_t (*)(const std::uint8_t* chunk, std::size_t n,
                                              std::uint64_t at, std::uint64_t* offsets);

// The block function with the offsets function's work: the lines of `count` whole chunks, the
// first at input offset `at`, and their offsets. The block contract, with room in `offsets` for
// count * max_chunk_lines + offsets_slack entries. A kernel that finds the lines by masks
// takes the offsets from the same masks here.
struct block_written {
    std::size_t lines;
    std::size_t offsets;
};
using scan_block_offsets_function = block_written (*)(const std::uint8_t* chunks, std::size_t count,
                                                      std::uint8_t* out, std::uint64_t at,
                                                      std::uint64_t* offsets);

// The number of bytes the chunk function writes for the same chunk, without writing them. The
// chunk function's reading contract.
using count_function = std::size_t (*)(const std::uint8_t* chunk, std::size_t n);
// The same for `count` whole chunks, under the block function's reading contract.
using count_block_function = std::size_t (*)(const std::uint8_t* chunks, std::size_t count);

struct scan_functions {
    scan_function chunk;
    scan_block_function block;
    scan_offsets_function offsets;
    scan_block_offsets_function block_offsets;
    count_function count;
    count_block_function count_block;
};

enum class scan_kernel { scalar, swar, neon, simd128, sse2, avx2, avx512bw, avx512vbmi2 };

std::string_view kernel_name(scan_kernel kernel);

// The kernels this build has and this CPU can run, slowest first: scalar, then the portable
// eight-bytes-at-a-time one, then the SIMD ones.
std::span<const scan_kernel> available_kernels();

// The fastest of available_kernels(), chosen once.
scan_kernel best_kernel();

// The kernel's functions; the scalar ones for a kernel not in available_kernels().
scan_functions kernel_functions(scan_kernel kernel);

// The byte-at-a-time reference that every other kernel must match.
std::size_t scan_chunk_scalar(const std::uint8_t* chunk, std::size_t n, std::uint8_t* out);
std::size_t find_offsets_scalar(const std::uint8_t* chunk, std::size_t n, std::uint64_t at,
                                std::uint64_t* offsets);
std::size_t count_chunk_scalar(const std::uint8_t* chunk, std::size_t n);

}  // namespace letterruns
