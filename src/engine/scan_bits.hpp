#pragma once

// The run finder shared by the fast kernels. Each kernel's translation unit is compiled for its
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

// The bits of mask word k that stand for bytes before n: bytes at and past n belong to no run,
// being the zeroed tail of the classic buffer.
inline std::uint64_t bits_before(std::size_t k, std::size_t n) {
    const std::size_t first = k * 64;
    return n >= first + 64 ? ~std::uint64_t{0}
           : n <= first    ? 0
                           : (std::uint64_t{1} << (n - first)) - 1;
}

// The first and the last bytes of the runs of at least min_run_length letters in one mask word,
// from the word and its neighbours (0 past the buffer's ends).
struct run_edges {
    std::uint64_t firsts;
    std::uint64_t lasts;
};

inline run_edges counted_run_edges(std::uint64_t before, std::uint64_t word, std::uint64_t after) {
    // Bit i of up(j) is the letter bit of byte i - j; of down(j), of byte i + j.
    const auto up = [&](unsigned j) { return (word << j) | (before >> (64 - j)); };
    const auto down = [&](unsigned j) { return (word >> j) | (after << (64 - j)); };
    static_assert(min_run_length == 4);
    const std::uint64_t previous = up(1);
    const std::uint64_t next = down(1);
    return {word & ~previous & next & down(2) & down(3), word & ~next & previous & up(2) & up(3)};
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

// Clears the letter bits at and past n and takes the chunks that need no bit work: separators
// only (zero-filled regions) and letters only (long runs) are common. Returns true with
// `written` set when the chunk is done.
inline bool scan_short_path(const std::uint8_t* chunk, std::size_t n, std::uint8_t* out,
                            chunk_mask& letters, std::size_t& written) {
    std::uint64_t any_letter = 0;
    bool all_letters = true;
    for (std::size_t k = 0; k < mask_words; ++k) {
        const std::uint64_t valid = bits_before(k, n);
        letters[k] &= valid;
        any_letter |= letters[k];
        all_letters = all_letters && letters[k] == valid;
    }
    written = 0;
    if (any_letter == 0) {
        return true;
    }
    if (all_letters) {
        if (n >= min_run_length) {
            const std::size_t length = std::min(n, max_run_length);
            std::memcpy(out, chunk + (n - length), length);
            out[length] = '\n';
            written = length + 1;
        }
        return true;
    }
    return false;
}

// The compress kernels' view of a chunk: bit i of `selected` is set when byte i goes to the
// output, either as a kept letter or as the newline that ends a line. A run of at least
// min_run_length letters keeps its bytes except those with max_run_length letters after them,
// which leaves its last max_run_length; the byte just past it, a separator or the end of the
// chunk, becomes its newline.
inline void selected_bytes(const chunk_mask& letters, chunk_mask& selected) {
    // Bit i of up(m, j) is bit i - j of m; of down(m, j), bit i + j; zeros come in at the ends.
    const auto up = [](const chunk_mask& m, unsigned j) {
        chunk_mask r;
        for (std::size_t k = 0; k < mask_words; ++k) {
            r[k] = (m[k] << j) | (k == 0 ? 0 : m[k - 1] >> (64 - j));
        }
        return r;
    };
    const auto down = [](const chunk_mask& m, unsigned j) {
        chunk_mask r;
        for (std::size_t k = 0; k < mask_words; ++k) {
            r[k] = (m[k] >> j) | (k + 1 == mask_words ? 0 : m[k + 1] << (64 - j));
        }
        return r;
    };
    const auto both = [](const chunk_mask& a, const chunk_mask& b) {
        chunk_mask r;
        for (std::size_t k = 0; k < mask_words; ++k) {
            r[k] = a[k] & b[k];
        }
        return r;
    };
    const auto either = [](const chunk_mask& a, const chunk_mask& b) {
        chunk_mask r;
        for (std::size_t k = 0; k < mask_words; ++k) {
            r[k] = a[k] | b[k];
        }
        return r;
    };
    static_assert(min_run_length == 4 && max_run_length == 54);
    // from_j: bit i set when bytes i .. i + j - 1 are all letters.
    const chunk_mask from_2 = both(letters, down(letters, 1));
    const chunk_mask from_4 = both(from_2, down(from_2, 2));
    const chunk_mask from_8 = both(from_4, down(from_4, 4));
    const chunk_mask from_16 = both(from_8, down(from_8, 8));
    const chunk_mask from_32 = both(from_16, down(from_16, 16));
    const chunk_mask from_54 =
        both(both(from_32, down(from_16, 32)), both(down(from_4, 48), down(from_2, 52)));
    // Bytes of counted runs: those inside some window of min_run_length letters.
    const chunk_mask from_4_or_1_before = either(from_4, up(from_4, 1));
    const chunk_mask counted = either(from_4_or_1_before, up(from_4_or_1_before, 2));
    const chunk_mask too_early = down(from_54, 1);
    const chunk_mask after_counted = up(counted, 1);
    for (std::size_t k = 0; k < mask_words; ++k) {
        selected[k] = (counted[k] & ~too_early[k]) | (after_counted[k] & ~letters[k]);
    }
}

// `classify(chunk, mask)` fills the letter mask of all chunk_buffer_size bytes; a function
// object, so that it is inlined.
template <class classify_function>
inline std::size_t scan_chunk_bits(const std::uint8_t* chunk, std::size_t n, std::uint8_t* out,
                                   classify_function classify) {
    chunk_mask letters;
    classify(chunk, letters);
    std::size_t written;
    if (scan_short_path(chunk, n, out, letters, written)) {
        return written;
    }

    chunk_mask run_firsts;
    chunk_mask run_lasts;
    for (std::size_t k = 0; k < mask_words; ++k) {
        const run_edges edges = counted_run_edges(k == 0 ? 0 : letters[k - 1], letters[k],
                                                  k + 1 == mask_words ? 0 : letters[k + 1]);
        run_firsts[k] = edges.firsts;
        run_lasts[k] = edges.lasts;
    }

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
