#include <immintrin.h>

#include "engine/wide.hpp"

namespace letterruns {

namespace {

// Bit i set when byte i of the 32 is a letter byte.
inline std::uint32_t letters_avx2(__m256i bytes) {
    // 'A'-'Z' and 'a'-'z' with bit 5 set become 0x80-0x99 after adding 0x1F, signed below -102;
    // bytes 0x80-0xFF are their sign bits.
    const __m256i folded =
        _mm256_add_epi8(_mm256_or_si256(bytes, _mm256_set1_epi8(0x20)), _mm256_set1_epi8(0x1F));
    const __m256i ascii = _mm256_cmpgt_epi8(_mm256_set1_epi8(-102), folded);
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(ascii, bytes)));
}

inline std::uint32_t zeros_avx2(__m256i bytes) {
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_setzero_si256())));
}

}  // namespace

void wide_masks_avx2(const std::uint8_t* data, std::size_t blocks, std::uint64_t* masks) {
    for (std::size_t k = 0; k < blocks; ++k) {
        const std::uint8_t* block = data + k * 64;
        std::uint64_t halves[2];
        for (std::size_t h = 0; h < 2; ++h) {
            const auto* at = reinterpret_cast<const __m256i*>(block + h * 32);
            const __m256i bytes = _mm256_loadu_si256(at);
            // The byte after each: a load one byte on.
            const __m256i after =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + h * 32 + 1));
            halves[h] = letters_avx2(bytes) & zeros_avx2(after);
        }
        masks[k] = halves[0] | halves[1] << 32;
    }
}

}  // namespace letterruns
