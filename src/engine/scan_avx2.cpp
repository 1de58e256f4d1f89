#include <immintrin.h>

#include "engine/kernels.hpp"
#include "engine/scan_bits.hpp"

namespace letterruns {

namespace {

// The same fold as the SSE2 kernel, 32 bytes at a time.
struct classify_avx2 {
    void operator()(const std::uint8_t* chunk, chunk_mask& mask) const {
        const __m256i case_bit = _mm256_set1_epi8(0x20);
        const __m256i to_bottom = _mm256_set1_epi8(0x1F);
        const __m256i limit = _mm256_set1_epi8(-102);
        for (std::size_t k = 0; k < mask_words; ++k) {
            std::uint64_t word = 0;
            for (unsigned part = 0; part < 2; ++part) {
                const __m256i bytes = _mm256_loadu_si256(
                    reinterpret_cast<const __m256i*>(chunk + k * 64 + part * 32));
                const __m256i folded = _mm256_add_epi8(_mm256_or_si256(bytes, case_bit), to_bottom);
                const __m256i letters = _mm256_or_si256(bytes, _mm256_cmpgt_epi8(limit, folded));
                word |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(letters))}
                        << (part * 32);
            }
            mask[k] = word;
        }
    }
};

}  // namespace

std::size_t scan_chunk_avx2(const std::uint8_t* chunk, std::size_t n, std::uint8_t* out) {
    return scan_chunk_bits(chunk, n, out, classify_avx2{});
}

}  // namespace letterruns
