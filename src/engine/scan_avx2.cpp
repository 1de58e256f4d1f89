// Selected bytes found word by word, packed with byte shuffles.
#include <immintrin.h>

#include "engine/kernels.hpp"
#include "engine/scan_shuffle.hpp"

namespace letterruns {

namespace {

// The SSE2 kernel's fold, 32 bytes at a time. Besides the mask it writes the chunk with every
// separator replaced by a newline: the bytes that compaction picks from.
inline void classify_and_mark(const std::uint8_t* chunk, chunk_mask& mask, std::uint8_t* marked) {
    // The fold moves ASCII letters of either case below limit. 'Q' (0x51) becomes 0x71 after the
    // or, then 0x90 after the add: that is -112 as a signed byte, less than -102. 'z' lands on
    // -103. '[' lands on -102 and fails. Bytes of 0x80 and up also count as letters, through the
    // later or with bytes, whose top bit the blend and movemask read.
    const __m256i case_bit = _mm256_set1_epi8(0x20);
    const __m256i to_bottom = _mm256_set1_epi8(0x1F);
    const __m256i limit = _mm256_set1_epi8(-102);
    const __m256i newline = _mm256_set1_epi8('\n');
    for (std::size_t k = 0; k < mask_words; ++k) {
        std::uint64_t word = 0;
        for (unsigned part = 0; part < 2; ++part) {
            // Word k covers bytes 64k to 64k + 63, its low half coming from the first 32-byte
            // load. So the loads cover all chunk_buffer_size bytes, which the reading contract
            // allows.
            const std::size_t offset = k * 64 + part * 32;
            const __m256i bytes =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk + offset));
            const __m256i folded = _mm256_add_epi8(_mm256_or_si256(bytes, case_bit), to_bottom);
            const __m256i letters = _mm256_or_si256(bytes, _mm256_cmpgt_epi8(limit, folded));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(marked + offset),
                                _mm256_blendv_epi8(newline, bytes, letters));
            // The cast to 32 bits comes first so that a set top bit of the movemask cannot
            // sign-extend over the high half of the 64-bit word.
            word |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(letters))}
                    << (part * 32);
        }
        mask[k] = word;
    }
}

// The same fold without the marked copy.
struct classify_avx2 {
    void operator()(const std::uint8_t* chunk, chunk_mask& mask) const {
        const __m256i case_bit = _mm256_set1_epi8(0x20);
        const __m256i to_bottom = _mm256_set1_epi8(0x1F);
        const __m256i limit = _mm256_set1_epi8(-102);
        for (std::size_t k = 0; k < mask_words; ++k) {
            std::uint64_t word = 0;
            for (unsigned part = 0; part < 2; ++part) {
                const __m256i bytes = _mm256_loadu_si256(
                    reinterpret_cast<const __m256i*>(chunk + k * 64 + part * 32));
                const __m256i folded = _mm256_add_epi8(_mm256_or_si256(bytes, case_bit), to_bottom);
                const __m256i letters = _mm256_or_si256(bytes, _mm256_cmpgt_epi8(limit, folded));
                word |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(letters))}
                        << (part * 32);
            }
            mask[k] = word;
        }
    }
};

struct avx2_kernel : shuffle_packing {
    static chunk_kind find(const std::uint8_t* chunk, std::size_t n, state& masks) {
        // The letter mask and marked copy span the whole buffer, bytes past n included; only
        // afterwards is the chunk's kind judged against n.
        classify_and_mark(chunk, masks.letters, masks.marked);
        const chunk_kind kind = kind_of_chunk(masks.letters, n);
        if (kind == chunk_kind::mixed) {
            // The byte at n ends the chunk's last run, whatever lies there.
            static_assert(chunk_size < chunk_buffer_size);
            masks.marked[n] = '\n';
            // Only mixed chunks get a selected mask: its set bits name the bytes of marked that go
            // out, the kept letters and the newline after each run.
            selected_bytes(masks.letters, masks.selected);
        }
        return kind;
    }
};

}  // namespace

// This kernel supplies only find above and the packing of shuffle_packing; the shared two-pass
// template joins them for one chunk, a block, or a block with offsets.
std::size_t scan_chunk_avx2(const std::uint8_t* chunk, std::size_t n, std::uint8_t* out) {
    return scan_chunk_in_two_passes<avx2_kernel>(chunk, n, out);
}

std::size_t scan_block_avx2(const std::uint8_t* chunks, std::size_t count, std::uint8_t* out) {
    return scan_block_in_two_passes<avx2_kernel>(chunks, count, out);
}

// Offsets and counts need only the letter mask, so they use the fold without the marked copy.
std::size_t find_offsets_avx2(const std::uint8_t* chunk, std::size_t n, std::uint64_t at,
                              std::uint64_t* offsets) {
    return find_offsets_bits(chunk, n, at, offsets, classify_avx2{});
}

block_written scan_block_located_avx2(const std::uint8_t* chunks, std::size_t count,
                                      std::uint8_t* out, std::uint64_t at, std::uint64_t* offsets) {
    return scan_block_located_in_two_passes<avx2_kernel>(chunks, count, out, at, offsets);
}

std::size_t count_chunk_avx2(const std::uint8_t* chunk, std::size_t n) {
    return count_chunk_bits(chunk, n, classify_avx2{});
}

// Block counting applies the same per-chunk count to each chunk through count_each_chunk.
std::size_t count_block_avx2(const std::uint8_t* chunks, std::size_t count) {
    return count_each_chunk(chunks, count, [](const std::uint8_t* chunk, std::size_t n) {
        return count_chunk_bits(chunk, n, classify_avx2{});
    });
}

}  // namespace letterruns
