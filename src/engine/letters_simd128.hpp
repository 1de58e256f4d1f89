#pragma once

// The SIMD128 letter test, shared by the scan kernel and the wide masks.

#include <wasm_simd128.h>

namespace letterruns {

// All ones in each lane whose byte is a letter byte. Bytes with the high bit set are letters;
// others are when, with the case bit folded in, they lie in 'a'..'z'.
inline v128_t letters_simd128(v128_t bytes) {
    const v128_t case_bit = wasm_u8x16_splat(0x20);
    const v128_t first = wasm_u8x16_splat('a');
    const v128_t count = wasm_u8x16_splat(26);
    const v128_t high = wasm_u8x16_splat(0x80);
    const v128_t ascii = wasm_u8x16_lt(wasm_i8x16_sub(wasm_v128_or(bytes, case_bit), first), count);
    return wasm_v128_or(ascii, wasm_u8x16_ge(bytes, high));
}

}  // namespace letterruns
