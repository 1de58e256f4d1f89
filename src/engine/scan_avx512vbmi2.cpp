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
        for (std::size_t k = 0; k < mask_words; ++k) {
            masks.letters[k] = letter_word(chunk + k * 64);
        }
        const chunk_kind kind = kind_of_chunk(masks.letters, n);
        if (kind == chunk_kind::mixed) {
            _mm512_storeu_si512(masks.selected.data(),
                                selected_vector(mask_from_words(masks.letters)));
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
    return scan_block_in_two_passes<vbmi2_kernel>(chunks, count, out);
}

}  // namespace letterruns
