// The portable fast kernel: the vector kernels' run finder over a letter mask made eight bytes
// at a time in ordinary 64-bit registers. It is the best kernel where no SIMD kernel is built
// (32-bit Windows, ARM and others).
#include <cstring>

#include "engine/kernels.hpp"
#include "engine/run_finder.hpp"

namespace letterruns {

namespace {

constexpr std::uint64_t each_byte = 0x0101010101010101;
constexpr std::uint64_t high_bits = 0x80 * each_byte;

// One bit per byte of eight: bit 7 of each byte moves to bit k for byte k.
inline std::uint64_t letter_bits(std::uint64_t bytes) {
    // Folding in the case bit and dropping the high bit leaves 0..0x7F, where adding 0x1F
    // (0x05) sets bit 7 exactly for 'a' (for '{') and above, with no carry into the next byte.
    const std::uint64_t folded = (bytes | 0x20 * each_byte) & ~high_bits;
    const std::uint64_t from_a = folded + 0x1F * each_byte;
    const std::uint64_t past_z = folded + 0x05 * each_byte;
    const std::uint64_t letters = ((from_a & ~past_z) | bytes) & high_bits;
    return ((letters >> 7) * 0x0102040810204080) >> 56;
}

struct classify_swar {
    void operator()(const std::uint8_t* chunk, chunk_mask& mask) const {
        for (std::size_t k = 0; k < mask_words; ++k) {
            std::uint64_t word = 0;
            for (unsigned part = 0; part < 8; ++part) {
                std::uint64_t bytes;
                std::memcpy(&bytes, chunk + k * 64 + part * 8, sizeof bytes);
                if constexpr (std::endian::native == std::endian::big) {
                    bytes = __builtin_bswap64(bytes);
                }
                word |= letter_bits(bytes) << (part * 8);
            }
            mask[k] = word;
        }
    }
};

}  // namespace

std::size_t scan_chunk_swar(const std::uint8_t* chunk, std::size_t n, std::uint8_t* out) {
    return scan_chunk_bits(chunk, n, out, classify_swar{});
}

std::size_t find_offsets_swar(const std::uint8_t* chunk, std::size_t n, std::uint64_t at,
                              std::uint64_t* offsets) {
    return find_offsets_bits(chunk, n, at, offsets, classify_swar{});
}

std::size_t count_chunk_swar(const std::uint8_t* chunk, std::size_t n) {
    return count_chunk_bits(chunk, n, classify_swar{});
}

std::size_t count_block_swar(const std::uint8_t* chunks, std::size_t count) {
    return count_each_chunk(chunks, count, [](const std::uint8_t* chunk, std::size_t n) {
        return count_chunk_bits(chunk, n, classify_swar{});
    });
}

}  // namespace letterruns
