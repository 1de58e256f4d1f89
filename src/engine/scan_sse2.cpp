#include <emmintrin.h>

#include "engine/kernels.hpp"
#include "engine/run_finder.hpp"

namespace letterruns {

namespace {

// ASCII letters: folding in the case bit maps them onto 'a'..'z'; adding 0x1F moves that range
// to the bottom of the signed bytes (-128..-103), the only bytes below -102 after the fold.
// Bytes with the high bit set are letters by their sign alone.
struct classify_sse2 {
    void operator()(const std::uint8_t* chunk, chunk_mask& mask) const {
        const __m128i case_bit = _mm_set1_epi8(0x20);
        const __m128i to_bottom = _mm_set1_epi8(0x1F);
        const __m128i limit = _mm_set1_epi8(-102);
        for (std::size_t k = 0; k < mask_words; ++k) {
            std::uint64_t word = 0;
            for (unsigned part = 0; part < 4; ++part) {
                const __m128i bytes =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + k * 64 + part * 16));
                const __m128i folded = _mm_add_epi8(_mm_or_si128(bytes, case_bit), to_bottom);
                const __m128i letters = _mm_or_si128(bytes, _mm_cmpgt_epi8(limit, folded));
                word |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(letters))}
                        << (part * 16);
            }
            mask[k] = word;
        }
    }
};

}  // namespace

std::size_t scan_chunk_sse2(const std::uint8_t* chunk, std::size_t n, std::uint8_t* out) {
    return scan_chunk_bits(chunk, n, out, classify_sse2{});
}

std::size_t find_offsets_sse2(const std::uint8_t* chunk, std::size_t n, std::uint64_t at,
                              std::uint64_t* offsets) {
    return find_offsets_bits(chunk, n, at, offsets, classify_sse2{});
}

std::size_t count_chunk_sse2(const std::uint8_t* chunk, std::size_t n) {
    return count_chunk_bits(chunk, n, classify_sse2{});
}

std::size_t count_block_sse2(const std::uint8_t* chunks, std::size_t count) {
    return count_each_chunk(chunks, count, [](const std::uint8_t* chunk, std::size_t n) {
        return count_chunk_bits(chunk, n, classify_sse2{});
    });
}

}  // namespace letterruns
