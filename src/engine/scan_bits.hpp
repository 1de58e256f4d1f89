#pragma once

// The run finder shared by the vector kernels. Each kernel's translation unit is compiled for its
// own instruction set, so everything here has internal linkage: no kernel can end up running
// another's code, which a shared inline function would allow at link time.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "engine/constants.hpp"

namespace letterruns {
namespace {

inline constexpr std::size_t mask_words = chunk_buffer_size / 64;
// A counted run takes min_run_length bytes and a separator, except the chunk's last.
inline constexpr std::size_t max_counted_runs = read_request_size / (min_run_length + 1) + 1;

// Bit i is set when byte i of the chunk buffer is a letter byte.
using chunk_mask = std::array<std::uint64_t, mask_words>;

// Bit i of the result is bit i - shift of `mask` (0 below the buffer).
inline chunk_mask shifted_up(const chunk_mask& mask, unsigned shift) {
    chunk_mask result;
    for (std::size_t k = 0; k < mask_words; ++k) {
        const std::uint64_t carry = k == 0 ? 0 : mask[k - 1] >> (64 - shift);
        result[k] = (mask[k] << shift) | carry;
    }
    return result;
}

// Bit i of the result is bit i + shift of `mask` (0 past the buffer).
inline chunk_mask shifted_down(const chunk_mask& mask, unsigned shift) {
    chunk_mask result;
    for (std::size_t k = 0; k < mask_words; ++k) {
        const std::uint64_t carry = k + 1 == mask_words ? 0 : mask[k + 1] << (64 - shift);
        result[k] = (mask[k] >> shift) | carry;
    }
    return result;
}

inline chunk_mask operator&(const chunk_mask& a, const chunk_mask& b) {
    chunk_mask result;
    for (std::size_t k = 0; k < mask_words; ++k) {
        result[k] = a[k] & b[k];
    }
    return result;
}

inline chunk_mask without(const chunk_mask& a, const chunk_mask& b) {
    chunk_mask result;
    for (std::size_t k = 0; k < mask_words; ++k) {
        result[k] = a[k] & ~b[k];
    }
    return result;
}

// Bytes at and past n belong to no run: they are the zeroed tail of the classic buffer.
inline void clear_from(chunk_mask& mask, std::size_t n) {
    for (std::size_t k = 0; k < mask_words; ++k) {
        const std::size_t first = k * 64;
        const std::uint64_t keep = n >= first + 64 ? ~std::uint64_t{0}
                                   : n <= first    ? 0
                                                   : (std::uint64_t{1} << (n - first)) - 1;
        mask[k] &= keep;
    }
}

// Writes the positions of the set bits in order and returns their number. Eight positions go
// out per round whatever the word holds, which keeps a branch per bit out of the loop; up to
// position_slack entries past the returned count are scratch.
inline constexpr std::size_t position_slack = 8;

inline std::size_t collect_positions(const chunk_mask& mask, std::uint16_t* positions) {
    std::size_t count = 0;
    for (std::size_t k = 0; k < mask_words; ++k) {
        std::uint64_t word = mask[k];
        const auto bits = static_cast<std::size_t>(std::popcount(word));
        const auto base = static_cast<std::uint16_t>(k * 64);
        std::uint16_t* out = positions + count;
        for (std::size_t written = 0; written < bits; written += position_slack) {
            for (std::size_t i = 0; i < position_slack; ++i) {
                out[written + i] = static_cast<std::uint16_t>(base + std::countr_zero(word));
                word &= word - 1;
            }
        }
        count += bits;
    }
    return count;
}

// `classify(chunk, mask)` fills the letter mask of all chunk_buffer_size bytes; a function
// object, so that it is inlined.
template <class classify_function>
inline std::size_t scan_chunk_bits(const std::uint8_t* chunk, std::size_t n, std::uint8_t* out,
                                   classify_function classify) {
    chunk_mask letters;
    classify(chunk, letters);
    clear_from(letters, n);

    // Only runs of at least min_run_length matter; they are the ones whose first (and whose last)
    // byte has three more letters after (before) it.
    static_assert(min_run_length == 4);
    const chunk_mask pairs_down = letters & shifted_down(letters, 1);
    const chunk_mask fours_down = pairs_down & shifted_down(pairs_down, 2);
    const chunk_mask pairs_up = letters & shifted_up(letters, 1);
    const chunk_mask fours_up = pairs_up & shifted_up(pairs_up, 2);
    const chunk_mask run_firsts = without(fours_down, shifted_up(letters, 1));
    const chunk_mask run_lasts = without(fours_up, shifted_down(letters, 1));

    // Firsts and lasts pair up in order, one of each per counted run.
    std::uint16_t firsts[max_counted_runs + position_slack];
    std::uint16_t lasts[max_counted_runs + position_slack];
    const std::size_t run_count = collect_positions(run_firsts, firsts);
    collect_positions(run_lasts, lasts);

    std::uint8_t* cursor = out;
    for (std::size_t r = 0; r < run_count; ++r) {
        const std::size_t end = lasts[r] + std::size_t{1};
        const std::size_t length = std::min(end - firsts[r], max_run_length);
        // A fixed-size copy of more than max_run_length bytes; the surplus is overwritten by the
        // next line or lies past what the kernel returns.
        static_assert(max_run_length + 1 <= scan_slack);
        std::memcpy(cursor, chunk + (end - length), scan_slack);
        cursor[length] = '\n';
        cursor += length + 1;
    }
    return static_cast<std::size_t>(cursor - out);
}

}  // namespace
}  // namespace letterruns
