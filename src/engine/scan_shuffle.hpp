#pragma once

// Compaction without a compress instruction: the selected bytes of a chunk, its separators
// already turned into newlines, go through byte shuffles eight at a time that keep the selected
// ones in order. For kernels whose instruction sets include SSSE3 and POPCNT; internal linkage
// as in scan_bits.hpp.

#include <immintrin.h>

#include "engine/run_finder.hpp"

namespace letterruns {
namespace {

// Entry m: the positions of the set bits of m, in order, then "no byte" (0x80) for the rest;
// the second table is the same for the high half of a 16-byte shuffle.
struct shuffle_tables {
    alignas(64) std::uint64_t low[256];
    alignas(64) std::uint64_t high[256];
};

constexpr shuffle_tables make_shuffle_tables() {
    shuffle_tables tables{};
    for (unsigned m = 0; m < 256; ++m) {
        std::uint64_t low = 0x8080808080808080;
        std::uint64_t high = low;
        unsigned taken = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((m >> bit) & 1) {
                const unsigned shift = 8 * taken++;
                low = (low & ~(std::uint64_t{0xFF} << shift)) | (std::uint64_t{bit} << shift);
                high = (high & ~(std::uint64_t{0xFF} << shift)) | (std::uint64_t{bit + 8} << shift);
            }
        }
        tables.low[m] = low;
        tables.high[m] = high;
    }
    return tables;
}

constexpr shuffle_tables shuffles = make_shuffle_tables();

// Writes the bytes of `marked` whose bits are set in `selected` at `cursor`; returns the new end.
// Writes up to eight bytes past that end.
inline std::uint8_t* compact_with_shuffles(const std::uint8_t* marked,
                                           const chunk_mask& selected_words, std::uint8_t* cursor) {
    // The selected bits eight at a time, in byte order.
    std::uint8_t selected[chunk_buffer_size / 8];
    std::memcpy(selected, selected_words.data(), sizeof selected);
    static_assert(std::endian::native == std::endian::little);
    for (std::size_t group = 0; group < chunk_buffer_size / 16; ++group) {
        const unsigned low = selected[2 * group];
        const unsigned high = selected[2 * group + 1];
        const __m128i shuffle = _mm_set_epi64x(static_cast<long long>(shuffles.high[high]),
                                               static_cast<long long>(shuffles.low[low]));
        const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(marked + group * 16));
        const __m128i packed = _mm_shuffle_epi8(bytes, shuffle);
        // Eight bytes stored for each half, of which only the kept ones count.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cursor), packed);
        cursor += _mm_popcnt_u32(low);
        _mm_storeh_pi(reinterpret_cast<__m64*>(cursor), _mm_castsi128_ps(packed));
        cursor += _mm_popcnt_u32(high);
    }
    return cursor;
}

// The state and second pass of the kernels that pack with shuffles; their `find` fills the
// state, with `marked` the chunk's bytes, separators and the byte at n turned into newlines.
struct shuffle_packing {
    struct state {
        chunk_mask letters;
        chunk_mask selected;
        alignas(64) std::uint8_t marked[chunk_buffer_size];
    };

    static std::uint8_t* write_mixed(const std::uint8_t*, std::size_t, const state& masks,
                                     std::uint8_t* cursor) {
        return compact_with_shuffles(masks.marked, masks.selected, cursor);
    }
};

}  // namespace
}  // namespace letterruns
