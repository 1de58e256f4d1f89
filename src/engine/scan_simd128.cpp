#include <wasm_simd128.h>

#include "engine/kernels.hpp"
#include "engine/run_finder.hpp"

namespace letterruns {

namespace {

// Bytes with the high bit set are letters; others are when, with the case bit folded in, they
// lie in 'a'..'z'. The bitmask instruction gives sixteen flags at once.
struct classify_simd128 {
    void operator()(const std::uint8_t* chunk, chunk_mask& mask) const {
        const v128_t case_bit = wasm_u8x16_splat(0x20);
        const v128_t first = wasm_u8x16_splat('a');
        const v128_t count = wasm_u8x16_splat(26);
        const v128_t high = wasm_u8x16_splat(0x80);
        for (std::size_t k = 0; k < mask_words; ++k) {
            std::uint64_t word = 0;
            for (unsigned part = 0; part < 4; ++part) {
                const v128_t bytes = wasm_v128_load(chunk + k * 64 + part * 16);
                const v128_t ascii =
                    wasm_u8x16_lt(wasm_i8x16_sub(wasm_v128_or(bytes, case_bit), first), count);
                const v128_t letters = wasm_v128_or(ascii, wasm_u8x16_ge(bytes, high));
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
