#include <wasm_simd128.h>

#include "engine/letters_simd128.hpp"
#include "engine/wide.hpp"

namespace letterruns {

// The scan kernel's letter test, with the byte after each compared to zero: a load one byte on.
void wide_masks_simd128(const std::uint8_t* data, std::size_t blocks, std::uint64_t* masks) {
    const v128_t zero = wasm_u8x16_splat(0);
    for (std::size_t k = 0; k < blocks; ++k) {
        const std::uint8_t* block = data + k * 64;
        std::uint64_t mask = 0;
        for (unsigned part = 0; part < 4; ++part) {
            const v128_t letters = letters_simd128(wasm_v128_load(block + part * 16));
            const v128_t after = wasm_v128_load(block + part * 16 + 1);
            const v128_t wide = wasm_v128_and(letters, wasm_i8x16_eq(after, zero));
            mask |= std::uint64_t{static_cast<std::uint16_t>(wasm_i8x16_bitmask(wide))}
                    << (part * 16);
        }
        masks[k] = mask;
    }
}

}  // namespace letterruns
