/*
 * Declares each non-scalar kernel's per-chunk scan, offset finder and counters, and, for AVX2 and
 * the two AVX-512 kernels, block forms that handle many back-to-back chunks in one call. Every
 * section past SWAR exists only when its build macro is defined, matching the cases dispatch.cpp
 * compiles.
 */
#pragma once

// The kernels beyond the scalar reference. The vector ones are each built for their own
// instruction set; only dispatch.cpp calls them, and only after checking that the CPU has it.

#include <cstddef>
#include <cstdint>

#include "engine/scan.hpp"

namespace letterruns {

// Writes the lines of the chunk's n bytes to out and returns the bytes written; dispatch adds
// these per chunk to lay one chunk's lines after another's.
std::size_t scan_chunk_swar(const std::uint8_t* chunk, std::size_t n, std::uint8_t* out);
// at is the input offset of the chunk's first byte, so the offsets written are absolute; returns
// how many it wrote, and may write up to offsets_slack more past them.
std::size_t find_offsets_swar(const std::uint8_t* chunk, std::size_t n, std::uint64_t at,
                              std::uint64_t* offsets);
// Returns a byte count for the chunk; dispatch's count_chunk_by_chunk adds such counts over a
// block.
std::size_t count_chunk_swar(const std::uint8_t* chunk, std::size_t n);
// count chunks of chunk_size bytes each, laid back to back from chunks.
std::size_t count_block_swar(const std::uint8_t* chunks, std::size_t count);

#if defined(LETTERRUNS_NEON_KERNEL)
// NEON's four functions share SWAR's contracts; dispatch wraps them in its chunk loops for the
// block forms.
std::size_t scan_chunk_neon(const std::uint8_t* chunk, std::size_t n, std::uint8_t* out);
std::size_t find_offsets_neon(const std::uint8_t* chunk, std::size_t n, std::uint64_t at,
                              std::uint64_t* offsets);
std::size_t count_chunk_neon(const std::uint8_t* chunk, std::size_t n);
std::size_t count_block_neon(const std::uint8_t* chunks, std::size_t count);
#endif

#if defined(LETTERRUNS_SIMD128_KERNEL)
// The same four contracts for WebAssembly SIMD.
std::size_t scan_chunk_simd128(const std::uint8_t* chunk, std::size_t n, std::uint8_t* out);
std::size_t find_offsets_simd128(const std::uint8_t* chunk, std::size_t n, std::uint64_t at,
                                 std::uint64_t* offsets);
std::size_t count_chunk_simd128(const std::uint8_t* chunk, std::size_t n);
std::size_t count_block_simd128(const std::uint8_t* chunks, std::size_t count);
#endif

#if defined(LETTERRUNS_X86_KERNELS)
// SSE2 supplies only the per-chunk forms, like SWAR.
std::size_t scan_chunk_sse2(const std::uint8_t* chunk, std::size_t n, std::uint8_t* out);
std::size_t find_offsets_sse2(const std::uint8_t* chunk, std::size_t n, std::uint64_t at,
                              std::uint64_t* offsets);
std::size_t count_chunk_sse2(const std::uint8_t* chunk, std::size_t n);
std::size_t count_block_sse2(const std::uint8_t* chunks, std::size_t count);
std::size_t scan_chunk_avx2(const std::uint8_t* chunk, std::size_t n, std::uint8_t* out);
// Scans count back-to-back chunks into out in one call and returns the total bytes written, as
// scan_each_chunk does for other kernels; may write up to scan_slack bytes past it.
std::size_t scan_block_avx2(const std::uint8_t* chunks, std::size_t count, std::uint8_t* out);
std::size_t find_offsets_avx2(const std::uint8_t* chunk, std::size_t n, std::uint64_t at,
                              std::uint64_t* offsets);
std::size_t count_chunk_avx2(const std::uint8_t* chunk, std::size_t n);
std::size_t count_block_avx2(const std::uint8_t* chunks, std::size_t count);
// Lines and offsets for count chunks at once, with at the first chunk's input offset; both totals
// come back in block_written.
block_written scan_block_located_avx2(const std::uint8_t* chunks, std::size_t count,
                                      std::uint8_t* out, std::uint64_t at, std::uint64_t* offsets);
#endif

#if defined(LETTERRUNS_AVX512_KERNELS)
std::size_t scan_chunk_avx512bw(const std::uint8_t* chunk, std::size_t n, std::uint8_t* out);
// The AVX-512BW block scan, with the same contract as scan_block_avx2.
std::size_t scan_block_avx512bw(const std::uint8_t* chunks, std::size_t count, std::uint8_t* out);
std::size_t find_offsets_avx512bw(const std::uint8_t* chunk, std::size_t n, std::uint64_t at,
                                  std::uint64_t* offsets);
std::size_t count_chunk_avx512bw(const std::uint8_t* chunk, std::size_t n);
std::size_t count_block_avx512bw(const std::uint8_t* chunks, std::size_t count);
block_written scan_block_located_avx512bw(const std::uint8_t* chunks, std::size_t count,
                                          std::uint8_t* out, std::uint64_t at,
                                          std::uint64_t* offsets);
std::size_t scan_chunk_avx512vbmi2(const std::uint8_t* chunk, std::size_t n, std::uint8_t* out);
std::size_t scan_block_avx512vbmi2(const std::uint8_t* chunks, std::size_t count,
                                   std::uint8_t* out);
std::size_t find_offsets_avx512vbmi2(const std::uint8_t* chunk, std::size_t n, std::uint64_t at,
                                     std::uint64_t* offsets);
std::size_t count_chunk_avx512vbmi2(const std::uint8_t* chunk, std::size_t n);
std::size_t count_block_avx512vbmi2(const std::uint8_t* chunks, std::size_t count);
block_written scan_block_located_avx512vbmi2(const std::uint8_t* chunks, std::size_t count,
                                             std::uint8_t* out, std::uint64_t at,
                                             std::uint64_t* offsets);
#endif

}  // namespace letterruns
