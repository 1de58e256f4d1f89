// The compress kernel: the chunk's 512-bit letter mask is worked on as one vector register, the
// selected bytes of each 64 leave with one compressing store. No work per run.
#include "engine/kernels.hpp"
#include "engine/scan_mask512.hpp"

namespace letterruns {

namespace {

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
        chunk_mask selected;
    };

    static chunk_kind find(const std::uint8_t* chunk, std::size_t n, state& masks) {
        const mask_vector valid = valid_bits(n);
        const mask_vector letters = both(letter_vector(chunk), valid);
        _mm512_storeu_si512(masks.letters.data(), letters);
        if (_mm512_test_epi64_mask(letters, letters) == 0) {
            return chunk_kind::separators_only;
        }
        if (_mm512_cmpneq_epi64_mask(letters, valid) == 0) {
            return chunk_kind::letters_only;
        }
        _mm512_storeu_si512(masks.selected.data(), selected_vector(letters));
        return chunk_kind::mixed;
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

    // Each line starts at a kept letter (a selected one) that follows none. The places of the
    // starts in each 64 bytes are compressed out of a vector of 0..63 and widened to 64 bits:
    // eight entries are stored whatever the word holds, which keeps a branch per word out of
    // the loop (offsets_slack), and the rare word with more starts stores the rest.
    static std::size_t write_offsets(const state& masks, std::uint64_t at, std::uint64_t* offsets) {
        const mask_vector kept = both(_mm512_loadu_si512(masks.selected.data()),
                                      _mm512_loadu_si512(masks.letters.data()));
        alignas(64) std::uint64_t starts[mask_words];
        _mm512_store_si512(starts, _mm512_andnot_si512(up<1>(kept), kept));
        static_assert(mask_words == 8 && offsets_slack >= 8);
        const __m512i places = _mm512_set_epi64(
            0x3F3E3D3C3B3A3938, 0x3736353433323130, 0x2F2E2D2C2B2A2928, 0x2726252423222120,
            0x1F1E1D1C1B1A1918, 0x1716151413121110, 0x0F0E0D0C0B0A0908, 0x0706050403020100);
        std::size_t count = 0;
        for (std::size_t k = 0; k < mask_words; ++k) {
            const auto in_word = static_cast<std::size_t>(_mm_popcnt_u64(starts[k]));
            const __m512i packed = compress_bytes(starts[k], places);
            const __m512i base = _mm512_set1_epi64(static_cast<long long>(at + k * 64));
            _mm512_storeu_si512(
                offsets + count,
                _mm512_add_epi64(base, _mm512_cvtepu8_epi64(_mm512_castsi512_si128(packed))));
            if (in_word > 8) [[unlikely]] {
                alignas(64) std::uint8_t places_in_word[64];
                _mm512_store_si512(places_in_word, packed);
                for (std::size_t j = 8; j < in_word; j += 8) {
                    const __m128i next =
                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(places_in_word + j));
                    _mm512_storeu_si512(offsets + count + j,
                                        _mm512_add_epi64(base, _mm512_cvtepu8_epi64(next)));
                }
            }
            count += in_word;
        }
        return count;
    }
};

}  // namespace

std::size_t scan_chunk_avx512vbmi2(const std::uint8_t* chunk, std::size_t n, std::uint8_t* out) {
    return scan_chunk_in_two_passes<vbmi2_kernel>(chunk, n, out);
}

std::size_t scan_block_avx512vbmi2(const std::uint8_t* chunks, std::size_t count,
                                   std::uint8_t* out) {
    return scan_block_in_two_passes<vbmi2_kernel>(chunks, count, out);
}

std::size_t find_offsets_avx512vbmi2(const std::uint8_t* chunk, std::size_t n, std::uint64_t at,
                                     std::uint64_t* offsets) {
    vbmi2_kernel::state masks;
    const chunk_kind kind = vbmi2_kernel::find(chunk, n, masks);
    return kind == chunk_kind::mixed ? vbmi2_kernel::write_offsets(masks, at, offsets)
                                     : offsets_of_unmixed(kind, n, at, offsets);
}

block_written scan_block_located_avx512vbmi2(const std::uint8_t* chunks, std::size_t count,
                                             std::uint8_t* out, std::uint64_t at,
                                             std::uint64_t* offsets) {
    return scan_block_located_in_two_passes<vbmi2_kernel>(chunks, count, out, at, offsets);
}

std::size_t count_chunk_avx512vbmi2(const std::uint8_t* chunk, std::size_t n) {
    return count_chunk_512(chunk, n);
}

std::size_t count_block_avx512vbmi2(const std::uint8_t* chunks, std::size_t count) {
    return count_each_chunk(chunks, count, [](const std::uint8_t* chunk, std::size_t n) {
        return count_chunk_512(chunk, n);
    });
}

}  // namespace letterruns
