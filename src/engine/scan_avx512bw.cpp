// The AVX-512BW kernel, for CPUs without a compress instruction: the VBMI2 kernel's masks, the
// AVX2 kernel's byte shuffles.
#include "engine/kernels.hpp"
#include "engine/scan_mask512.hpp"
#include "engine/scan_shuffle.hpp"

namespace letterruns {

namespace {

struct avx512bw_kernel : shuffle_packing {
    static chunk_kind find(const std::uint8_t* chunk, std::size_t n, state& masks) {
        for (std::size_t k = 0; k < mask_words; ++k) {
            // The letter words cover the whole buffer, past n as well, before the chunk's kind is
            // judged against n.
            masks.letters[k] = letter_word(chunk + k * 64);
        }
        const chunk_kind kind = kind_of_chunk(masks.letters, n);
        if (kind == chunk_kind::mixed) {
            // Separators, and the bytes at and past n, become newlines: the selected ones are
            // exactly the ends of lines.
            const __m512i newline = _mm512_set1_epi8('\n');
            for (std::size_t k = 0; k < mask_words; ++k) {
                const __m512i bytes = _mm512_loadu_si512(chunk + k * 64);
                // The blend keeps a byte where its letter bit is set and writes a newline
                // elsewhere; the aligned store needs marked to start on a 64-byte boundary.
                _mm512_store_si512(masks.marked + k * 64,
                                   _mm512_mask_blend_epi8(masks.letters[k], newline, bytes));
            }
            // The eight words are joined into one 512-bit register, the selection is worked out
            // there in vector form, and it is stored back as eight words for the shuffle packing.
            _mm512_storeu_si512(masks.selected.data(),
                                selected_vector(mask_from_words(masks.letters)));
        }
        return kind;
    }
};

}  // namespace

std::size_t scan_chunk_avx512bw(const std::uint8_t* chunk, std::size_t n, std::uint8_t* out) {
    return scan_chunk_in_two_passes<avx512bw_kernel>(chunk, n, out);
}

std::size_t scan_block_avx512bw(const std::uint8_t* chunks, std::size_t count, std::uint8_t* out) {
    return scan_block_in_two_passes<avx512bw_kernel>(chunks, count, out);
}

std::size_t find_offsets_avx512bw(const std::uint8_t* chunk, std::size_t n, std::uint64_t at,
                                  std::uint64_t* offsets) {
    // Offsets use only the 512-bit classifier, since they need no marked copy.
    return find_offsets_bits(chunk, n, at, offsets, classify_512{});
}

block_written scan_block_located_avx512bw(const std::uint8_t* chunks, std::size_t count,
                                          std::uint8_t* out, std::uint64_t at,
                                          std::uint64_t* offsets) {
    return scan_block_located_in_two_passes<avx512bw_kernel>(chunks, count, out, at, offsets);
}

std::size_t count_chunk_avx512bw(const std::uint8_t* chunk, std::size_t n) {
    // Counting needs no packing, so it shares the VBMI2 kernel's mask-only count.
    return count_chunk_512(chunk, n);
}

std::size_t count_block_avx512bw(const std::uint8_t* chunks, std::size_t count) {
    return count_each_chunk(chunks, count, [](const std::uint8_t* chunk, std::size_t n) {
        return count_chunk_512(chunk, n);
    });
}

}  // namespace letterruns
