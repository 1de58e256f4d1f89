/*
 * Sets bit i of each 64-byte block's mask where byte i is a letter byte and byte i + 1 is zero,
 * reading one byte past the block.
 */
#include <immintrin.h>

#include "engine/wide.hpp"

namespace letterruns {

void wide_masks_avx512bw(const std::uint8_t* data, std::size_t blocks, std::uint64_t* masks) {
    const __m512i case_bit = _mm512_set1_epi8(0x20);
    const __m512i a = _mm512_set1_epi8('a');
    const __m512i alphabet = _mm512_set1_epi8(26);
    for (std::size_t k = 0; k < blocks; ++k) {
        const std::uint8_t* block = data + k * 64;
        const __m512i bytes = _mm512_loadu_si512(block);
        // The byte after each: a load one byte on.
        const __m512i after = _mm512_loadu_si512(block + 1);
        // Letter bytes are any byte with its top bit set, or an ASCII letter of either case.
        const __mmask64 letters =
            _mm512_movepi8_mask(bytes) |
            _mm512_cmplt_epu8_mask(_mm512_sub_epi8(_mm512_or_si512(bytes, case_bit), a), alphabet);
        masks[k] = letters & _mm512_testn_epi8_mask(after, after);
    }
}

}  // namespace letterruns
