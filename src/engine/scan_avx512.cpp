/*
 * Finds letter masks with AVX-512BW compares, one 64-byte load per mask word, and hands them to
 * the shared bit-mask run scan for single chunks.
 */
#include <immintrin.h>

#include "engine/kernels.hpp"
#include "engine/scan_bits.hpp"

namespace letterruns {

namespace {

// The same fold as the SSE2 kernel, 64 bytes (one mask word) at a time.
struct classify_avx512bw {
    void operator()(const std::uint8_t* chunk, chunk_mask& mask) const {
        const __m512i case_bit = _mm512_set1_epi8(0x20);
        const __m512i to_bottom = _mm512_set1_epi8(0x1F);
        const __m512i limit = _mm512_set1_epi8(-102);
        for (std::size_t k = 0; k < mask_words; ++k) {
            const __m512i bytes = _mm512_loadu_si512(chunk + k * 64);
            const __m512i folded = _mm512_add_epi8(_mm512_or_si512(bytes, case_bit), to_bottom);
            // movepi8_mask takes each byte's top bit directly, so bytes of 0x80 and up count as
            // letters; the signed compare catches the folded ASCII letters.
            mask[k] = _mm512_movepi8_mask(bytes) | _mm512_cmplt_epi8_mask(folded, limit);
        }
    }
};

}  // namespace

std::size_t scan_chunk_avx512bw(const std::uint8_t* chunk, std::size_t n, std::uint8_t* out) {
    return scan_chunk_bits(chunk, n, out, classify_avx512bw{});
}

}  // namespace letterruns
