#include <arm_neon.h>

#include "engine/kernels.hpp"
#include "engine/run_finder.hpp"

namespace letterruns {

namespace {

// Bytes with the high bit set are letters; others are when, with the case bit folded in, they
// lie in 'a'..'z'. NEON has no byte-mask move, so each byte's flag is weighted by its place in
// its group of eight and the groups are summed pairwise into one 64-bit word.
struct classify_neon {
    void operator()(const std::uint8_t* chunk, chunk_mask& mask) const {
        static constexpr std::uint8_t place[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                   1, 2, 4, 8, 16, 32, 64, 128};
        const uint8x16_t weights = vld1q_u8(place);
        const uint8x16_t case_bit = vdupq_n_u8(0x20);
        const uint8x16_t first = vdupq_n_u8('a');
        const uint8x16_t count = vdupq_n_u8(26);
        const uint8x16_t high = vdupq_n_u8(0x80);
        for (std::size_t k = 0; k < mask_words; ++k) {
            uint8x16_t weighted[4];
            for (unsigned part = 0; part < 4; ++part) {
                const uint8x16_t bytes = vld1q_u8(chunk + k * 64 + part * 16);
                const uint8x16_t ascii =
                    vcltq_u8(vsubq_u8(vorrq_u8(bytes, case_bit), first), count);
                const uint8x16_t letters = vorrq_u8(ascii, vcgeq_u8(bytes, high));
                weighted[part] = vandq_u8(letters, weights);
            }
            uint8x16_t sums =
                vpaddq_u8(vpaddq_u8(weighted[0], weighted[1]), vpaddq_u8(weighted[2], weighted[3]));
            sums = vpaddq_u8(sums, sums);
            mask[k] = vgetq_lane_u64(vreinterpretq_u64_u8(sums), 0);
        }
    }
};

}  // namespace

std::size_t scan_chunk_neon(const std::uint8_t* chunk, std::size_t n, std::uint8_t* out) {
    return scan_chunk_bits(chunk, n, out, classify_neon{});
}

std::size_t find_offsets_neon(const std::uint8_t* chunk, std::size_t n, std::uint64_t at,
                              std::uint64_t* offsets) {
    return find_offsets_bits(chunk, n, at, offsets, classify_neon{});
}

std::size_t count_chunk_neon(const std::uint8_t* chunk, std::size_t n) {
    return count_chunk_bits(chunk, n, classify_neon{});
}

std::size_t count_block_neon(const std::uint8_t* chunks, std::size_t count) {
    return count_each_chunk(chunks, count, [](const std::uint8_t* chunk, std::size_t n) {
        return count_chunk_bits(chunk, n, classify_neon{});
    });
}

}  // namespace letterruns
