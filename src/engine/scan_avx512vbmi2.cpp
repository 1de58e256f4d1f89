// The compress kernel: the chunk's 512-bit letter mask is worked on as one vector register, the
// selected bytes of each 64 leave with one compressing store. No work per run.
// GCC 12's AVX-512 shift intrinsics start from an "undefined" register, which its own
// -Wmaybe-uninitialized reports when they are inlined (its bug 105593).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "engine/kernels.hpp"
#include "engine/scan_bits.hpp"

namespace letterruns {

namespace {

using mask_vector = __m512i;  // 64-bit word k of the chunk mask in lane k

// Bit i of the result is bit i - j of m (up) or bit i + j (down), 0 < j < 64; zeros come in.
// One funnel shift of each word with its neighbour.
inline mask_vector up(mask_vector m, unsigned j) {
    const mask_vector lower_words = _mm512_alignr_epi64(m, _mm512_setzero_si512(), 7);
    return _mm512_shldv_epi64(m, lower_words, _mm512_set1_epi64(j));
}
inline mask_vector down(mask_vector m, unsigned j) {
    const mask_vector higher_words = _mm512_alignr_epi64(_mm512_setzero_si512(), m, 1);
    return _mm512_shrdv_epi64(m, higher_words, _mm512_set1_epi64(j));
}
inline mask_vector both(mask_vector a, mask_vector b) {
    return _mm512_and_si512(a, b);
}
inline mask_vector either(mask_vector a, mask_vector b) {
    return _mm512_or_si512(a, b);
}

// The same steps as selected_bytes, on the whole chunk at once.
inline mask_vector selected_vector(mask_vector letters) {
    static_assert(min_run_length == 4 && max_run_length == 54);
    const mask_vector from_2 = both(letters, down(letters, 1));
    const mask_vector from_4 = both(from_2, down(from_2, 2));
    const mask_vector from_8 = both(from_4, down(from_4, 4));
    const mask_vector from_16 = both(from_8, down(from_8, 8));
    const mask_vector from_32 = both(from_16, down(from_16, 16));
    const mask_vector from_54 =
        both(both(from_32, down(from_16, 32)), both(down(from_4, 48), down(from_2, 52)));
    const mask_vector from_4_or_1_before = either(from_4, up(from_4, 1));
    const mask_vector counted = either(from_4_or_1_before, up(from_4_or_1_before, 2));
    const mask_vector kept = _mm512_andnot_si512(down(from_54, 1), counted);
    return either(kept, _mm512_andnot_si512(letters, up(counted, 1)));
}

// The SSE2 kernel's fold, 64 bytes (one mask word) at a time.
inline std::uint64_t letter_word(const std::uint8_t* bytes_at) {
    const __m512i bytes = _mm512_loadu_si512(bytes_at);
    const __m512i folded =
        _mm512_add_epi8(_mm512_or_si512(bytes, _mm512_set1_epi8(0x20)), _mm512_set1_epi8(0x1F));
    return _mm512_movepi8_mask(bytes) | _mm512_cmplt_epi8_mask(folded, _mm512_set1_epi8(-102));
}

// The selected bytes of `bytes` moved to the front, zeros after. The register form, with its
// destination zeroed first: AMD Zen 5 treats that destination as an input, and without the
// zeroing each compress waits for the previous one (about 5 cycles instead of 1). A compiler
// drops such a zeroing as dead code, hence the assembly.
inline __m512i compress_bytes(__mmask64 selected, __m512i bytes) {
    __m512i packed;
    asm("vpxord %0, %0, %0\n\tvpcompressb %1, %0%{%2%}%{z%}"
        : "=&v"(packed)
        : "v"(bytes), "Yk"(selected));
    return packed;
}

struct vbmi2_kernel {
    struct state {
        chunk_mask letters;
        alignas(64) std::uint64_t selected[mask_words];
    };

    static chunk_kind find(const std::uint8_t* chunk, std::size_t n, state& masks) {
        for (std::size_t k = 0; k < mask_words; ++k) {
            masks.letters[k] = letter_word(chunk + k * 64);
        }
        const chunk_kind kind = kind_of_chunk(masks.letters, n);
        if (kind == chunk_kind::mixed) {
            // Built from the words in registers: a load of the eight words just stored would
            // wait for the stores to complete (a failed store forward, about 25 ns).
            const chunk_mask& w = masks.letters;
            const mask_vector letters =
                _mm512_set_epi64(static_cast<long long>(w[7]), static_cast<long long>(w[6]),
                                 static_cast<long long>(w[5]), static_cast<long long>(w[4]),
                                 static_cast<long long>(w[3]), static_cast<long long>(w[2]),
                                 static_cast<long long>(w[1]), static_cast<long long>(w[0]));
            _mm512_store_si512(masks.selected, selected_vector(letters));
        }
        return kind;
    }

    // Separators, and the bytes at and past n, become newlines: the selected ones are exactly
    // the ends of lines.
    static std::uint8_t* write_mixed(const std::uint8_t* chunk, std::size_t, const state& masks,
                                     std::uint8_t* cursor) {
        const __m512i newline = _mm512_set1_epi8('\n');
        for (std::size_t k = 0; k < mask_words; ++k) {
            const __m512i bytes = _mm512_loadu_si512(chunk + k * 64);
            const __m512i marked = _mm512_mask_blend_epi8(masks.letters[k], newline, bytes);
            // 64 bytes stored, of which only the selected ones count.
            _mm512_storeu_si512(cursor, compress_bytes(masks.selected[k], marked));
            cursor += _mm_popcnt_u64(masks.selected[k]);
        }
        return cursor;
    }
};

}  // namespace

std::size_t scan_chunk_avx512vbmi2(const std::uint8_t* chunk, std::size_t n, std::uint8_t* out) {
    return scan_chunk_in_two_passes<vbmi2_kernel>(chunk, n, out);
}

std::size_t scan_block_avx512vbmi2(const std::uint8_t* chunks, std::size_t count,
                                   std::uint8_t* out) {
    return scan_block_in_two_passes<vbmi2_kernel, 32>(chunks, count, out);
}

}  // namespace letterruns
