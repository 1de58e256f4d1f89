/*
 * Gives the simd128 versions of the four scan entry points by passing a letter classifier to the
 * shared bit-mask run finder. The classifier builds each 64-bit mask word from four 16-byte loads.
 * Each load is flagged by letters_simd128 and reduced to sixteen bits.
 */
#include <wasm_simd128.h>

#include "engine/kernels.hpp"
#include "engine/letters_simd128.hpp"
#include "engine/run_finder.hpp"

namespace letterruns {

namespace {

// The bitmask instruction gives sixteen flags at once.
struct classify_simd128 {
    void operator()(const std::uint8_t* chunk, chunk_mask& mask) const {
        for (std::size_t k = 0; k < mask_words; ++k) {
            std::uint64_t word = 0;
            for (unsigned part = 0; part < 4; ++part) {
                const v128_t letters = letters_simd128(wasm_v128_load(chunk + k * 64 + part * 16));
                // Part p fills bits 16p to 16p + 15, so bit i of the word stands for byte i of its
                // 64 bytes.
                word |= std::uint64_t{static_cast<std::uint16_t>(wasm_i8x16_bitmask(letters))}
                        << (part * 16);
            }
            mask[k] = word;
        }
    }
};

}  // namespace

std::size_t scan_chunk_simd128(const std::uint8_t* chunk, std::size_t n, std::uint8_t* out) {
    return scan_chunk_bits(chunk, n, out, classify_simd128{});
}

std::size_t find_offsets_simd128(const std::uint8_t* chunk, std::size_t n, std::uint64_t at,
                                 std::uint64_t* offsets) {
    return find_offsets_bits(chunk, n, at, offsets, classify_simd128{});
}

std::size_t count_chunk_simd128(const std::uint8_t* chunk, std::size_t n) {
    return count_chunk_bits(chunk, n, classify_simd128{});
}

std::size_t count_block_simd128(const std::uint8_t* chunks, std::size_t count) {
    return count_each_chunk(chunks, count, [](const std::uint8_t* chunk, std::size_t n) {
        return count_chunk_bits(chunk, n, classify_simd128{});
    });
}

}  // namespace letterruns
