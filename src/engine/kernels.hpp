#pragma once

// The vector kernels, each built for its own instruction set; only dispatch.cpp calls them, and
// only after checking that the CPU has that set.

#include <cstddef>
#include <cstdint>

namespace letterruns {

#if defined(LETTERRUNS_X86_KERNELS)
std::size_t scan_chunk_sse2(const std::uint8_t* chunk, std::size_t n, std::uint8_t* out);
std::size_t scan_chunk_avx2(const std::uint8_t* chunk, std::size_t n, std::uint8_t* out);
std::size_t scan_chunk_avx512bw(const std::uint8_t* chunk, std::size_t n, std::uint8_t* out);
#endif

}  // namespace letterruns
