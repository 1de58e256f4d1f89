#pragma once

// The compress kernels' masks as one AVX-512 register: word k of the 512-bit chunk mask in
// lane k. Included by each AVX-512 kernel's translation unit, compiled for its instruction
// sets; everything here has internal linkage (see scan_bits.hpp).

// GCC 12's AVX-512 shift intrinsics start from an "undefined" register, which its own
// -Wmaybe-uninitialized reports when they are inlined (its bug 105593).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <utility>

#include "engine/letter.hpp"
#include "engine/run_finder.hpp"

namespace letterruns {
namespace {

using mask_vector = __m512i;  // 64-bit word k of the chunk mask in lane k

// Bit i of the result is bit i - j of m (up) or bit i + j (down), 0 < j < 64; zeros come in.
// Each word is shifted together with its neighbour: with VBMI2 in one funnel shift.
// The shift is a template argument, as the immediate forms of the shifts need.
template <unsigned j>
inline mask_vector up(mask_vector m) {
    const mask_vector lower_words = _mm512_alignr_epi64(m, _mm512_setzero_si512(), 7);
#if defined(__AVX512VBMI2__)
    return _mm512_shldi_epi64(m, lower_words, j);
#else
    return _mm512_or_si512(_mm512_slli_epi64(m, j), _mm512_srli_epi64(lower_words, 64 - j));
#endif
}
template <unsigned j>
inline mask_vector down(mask_vector m) {
    const mask_vector higher_words = _mm512_alignr_epi64(_mm512_setzero_si512(), m, 1);
#if defined(__AVX512VBMI2__)
    return _mm512_shrdi_epi64(m, higher_words, j);
#else
    return _mm512_or_si512(_mm512_srli_epi64(m, j), _mm512_slli_epi64(higher_words, 64 - j));
#endif
}
inline mask_vector both(mask_vector a, mask_vector b) {
    return _mm512_and_si512(a, b);
}
inline mask_vector either(mask_vector a, mask_vector b) {
    return _mm512_or_si512(a, b);
}

// The same selection as selected_bytes, on the whole chunk at once. Here from_54 is built from
// four independent terms rather than from from_32 twice, a shorter chain of dependent steps
// (docs/performance.md).
inline mask_vector selected_vector(mask_vector letters) {
    static_assert(min_run_length == 4 && max_run_length == 54);
    const mask_vector from_2 = both(letters, down<1>(letters));
    const mask_vector from_4 = both(from_2, down<2>(from_2));
    const mask_vector from_4_or_1_before = either(from_4, up<1>(from_4));
    const mask_vector counted = either(from_4_or_1_before, up<2>(from_4_or_1_before));
    const mask_vector run_ends = _mm512_andnot_si512(letters, up<1>(counted));
    // A run longer than max_run_length holds 16 letters at a multiple of 16.
    static_assert(max_run_length + 1 >= 2 * 16 - 1);
    if (_mm512_cmpeq_epi16_mask(letters, _mm512_set1_epi32(-1)) == 0) [[likely]] {
        return either(counted, run_ends);
    }
    const mask_vector from_8 = both(from_4, down<4>(from_4));
    const mask_vector from_16 = both(from_8, down<8>(from_8));
    const mask_vector from_32 = both(from_16, down<16>(from_16));
    const mask_vector from_54 =
        both(both(from_32, down<32>(from_16)), both(down<48>(from_4), down<52>(from_2)));
    const mask_vector kept = _mm512_andnot_si512(down<1>(from_54), counted);
    return either(kept, run_ends);
}

#if defined(__AVX512VBMI__)
// A byte table: one permute over 128 entries looks up each byte's low seven bits, giving 0x80
// for an ASCII letter, and the byte's own top bit adds the bytes from 0x80 up. The result's top
// bit is set for each letter: fewer instructions than the fold below.
inline __m512i letter_tops(__m512i bytes) {
    // Entry i - 64 of the upper half is for byte i; no byte below 64 is a letter.
    static_assert('A' >= 64 && 'z' < 128);
    const auto letter_at = [](int i) -> char {
        return static_cast<char>(is_letter_byte(static_cast<std::uint8_t>(i)) ? 0x80 : 0);
    };
    const auto upper_half = [&]<std::size_t... i>(std::index_sequence<i...>) {
        return _mm512_set_epi8(letter_at(127 - static_cast<int>(i))...);
    }
    (std::make_index_sequence<64>{});
    return _mm512_or_si512(bytes,
                           _mm512_permutex2var_epi8(_mm512_setzero_si512(), bytes, upper_half));
}

// The letter mask of 64 bytes (one mask word).
inline std::uint64_t letter_word(const std::uint8_t* bytes_at) {
    return _mm512_movepi8_mask(letter_tops(_mm512_loadu_si512(bytes_at)));
}
#else
// The SSE2 kernel's fold, 64 bytes (one mask word) at a time.
inline std::uint64_t letter_word(const std::uint8_t* bytes_at) {
    const __m512i bytes = _mm512_loadu_si512(bytes_at);
    const __m512i folded =
        _mm512_add_epi8(_mm512_or_si512(bytes, _mm512_set1_epi8(0x20)), _mm512_set1_epi8(0x1F));
    return _mm512_movepi8_mask(bytes) | _mm512_cmplt_epi8_mask(folded, _mm512_set1_epi8(-102));
}
#endif

#if defined(__AVX512VBMI__) && defined(__GFNI__)
// The letter mask of a chunk's 512 bytes built in vector registers, with no trip through mask
// and general registers. Each byte's top bit says whether it is a letter (as in letter_word);
// a Galois-field affine step with the 64 bytes as its matrices gathers the top bits of each
// 8 bytes into one byte, in reverse order; permutes put the eight words' bytes side by side
// and a last affine step reverses the bits of each byte.
inline mask_vector letter_vector(const std::uint8_t* chunk) {
    static_assert(mask_words == 8);
    const __m512i top_bit = _mm512_set1_epi8(static_cast<char>(0x80));
    __m512i gathered[mask_words];
    for (std::size_t k = 0; k < mask_words; ++k) {
        const __m512i tops = letter_tops(_mm512_loadu_si512(chunk + k * 64));
        // Every byte of 64-bit lane q: bit i is the top bit of the lane's byte 7 - i.
        gathered[k] = _mm512_gf2p8affine_epi64_epi8(top_bit, tops, 0);
    }
    // Bytes 0, 8, .., 56 of a and then of b.
    const __m512i pick = _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0x7870686058504840, 0x3830282018100800);
    const __m512i pairs_0 = _mm512_permutex2var_epi8(gathered[0], pick, gathered[1]);
    const __m512i pairs_1 = _mm512_permutex2var_epi8(gathered[2], pick, gathered[3]);
    const __m512i pairs_2 = _mm512_permutex2var_epi8(gathered[4], pick, gathered[5]);
    const __m512i pairs_3 = _mm512_permutex2var_epi8(gathered[6], pick, gathered[7]);
    // Lanes 0 and 1 of a, then of b; then lanes 0 to 3 of a, then of b.
    const __m512i lanes = _mm512_set_epi64(0, 0, 0, 0, 9, 8, 1, 0);
    const __m512i words_0_to_3 = _mm512_permutex2var_epi64(pairs_0, lanes, pairs_1);
    const __m512i words_4_to_7 = _mm512_permutex2var_epi64(pairs_2, lanes, pairs_3);
    const __m512i reversed = _mm512_permutex2var_epi64(
        words_0_to_3, _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0), words_4_to_7);
    const __m512i reverse_bits = _mm512_set1_epi64(0x8040201008040201);
    return _mm512_gf2p8affine_epi64_epi8(reversed, reverse_bits, 0);
}
#endif

// The letter mask alone, for the functions that need no compaction.
struct classify_512 {
    void operator()(const std::uint8_t* chunk, chunk_mask& mask) const {
        for (std::size_t k = 0; k < mask_words; ++k) {
            mask[k] = letter_word(chunk + k * 64);
        }
    }
};

// The mask words as a vector, built from registers: a load of eight words just stored would
// wait for the stores to complete (a failed store forward, about 25 ns).
inline mask_vector mask_from_words(const chunk_mask& w) {
    return _mm512_set_epi64(static_cast<long long>(w[7]), static_cast<long long>(w[6]),
                            static_cast<long long>(w[5]), static_cast<long long>(w[4]),
                            static_cast<long long>(w[3]), static_cast<long long>(w[2]),
                            static_cast<long long>(w[1]), static_cast<long long>(w[0]));
}

// The bits of the chunk mask that stand for bytes before n, as a vector (see bits_before).
inline mask_vector valid_bits(std::size_t n) {
    return _mm512_set_epi64(
        static_cast<long long>(bits_before(7, n)), static_cast<long long>(bits_before(6, n)),
        static_cast<long long>(bits_before(5, n)), static_cast<long long>(bits_before(4, n)),
        static_cast<long long>(bits_before(3, n)), static_cast<long long>(bits_before(2, n)),
        static_cast<long long>(bits_before(1, n)), static_cast<long long>(bits_before(0, n)));
}

// The bytes of a chunk's lines: its selected bytes.
inline std::size_t count_chunk_512(const std::uint8_t* chunk, std::size_t n) {
    chunk_mask letters;
    classify_512{}(chunk, letters);
    const chunk_kind kind = kind_of_chunk(letters, n);
    if (kind != chunk_kind::mixed) {
        return count_of_unmixed(kind, n);
    }
    alignas(64) std::uint64_t selected[mask_words];
    _mm512_store_si512(selected, selected_vector(mask_from_words(letters)));
    std::size_t count = 0;
    for (const std::uint64_t word : selected) {
        count += static_cast<std::size_t>(_mm_popcnt_u64(word));
    }
    return count;
}

}  // namespace
}  // namespace letterruns
