#pragma once

// The run finder shared by the fast kernels. Each kernel's translation unit is compiled for its
// own instruction set, so everything here has internal linkage: no kernel can end up running
// another's code, which a shared inline function would allow at link time.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "engine/constants.hpp"
#include "engine/scan.hpp"

namespace letterruns {
namespace {

inline constexpr std::size_t mask_words = chunk_buffer_size / 64;
inline constexpr std::size_t max_counted_runs = max_chunk_lines;

// Bit i is set when byte i of the chunk buffer is a letter byte.
using chunk_mask = std::array<std::uint64_t, mask_words>;

// The bits of mask word k that stand for bytes before n: bytes at and past n belong to no run,
// being the zeroed tail of the chunk's buffer.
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

// Writes the first and the last byte of each counted run of a chunk's letter mask, in order
// (firsts and lasts pair up, one of each per run), and returns the number of runs. Both arrays
// take max_counted_runs + position_slack entries.
inline std::size_t collect_run_edges(const chunk_mask& letters, std::uint16_t* firsts,
                                     std::uint16_t* lasts) {
    chunk_mask run_firsts;
    chunk_mask run_lasts;
    for (std::size_t k = 0; k < mask_words; ++k) {
        const run_edges edges = counted_run_edges(k == 0 ? 0 : letters[k - 1], letters[k],
                                                  k + 1 == mask_words ? 0 : letters[k + 1]);
        run_firsts[k] = edges.firsts;
        run_lasts[k] = edges.lasts;
    }
    const std::size_t run_count = collect_positions(run_firsts, firsts);
    collect_positions(run_lasts, lasts);
    return run_count;
}

// Chunks of separators only (zero-filled regions) and of letters only (long runs) are common
// enough for short paths.
enum class chunk_kind : std::uint8_t { separators_only, letters_only, mixed };

// Clears the letter bits at and past n and tells the chunk's kind.
inline chunk_kind kind_of_chunk(chunk_mask& letters, std::size_t n) {
    std::uint64_t any_letter = 0;
    std::uint64_t all_letters = ~std::uint64_t{0};
    for (std::size_t k = 0; k < mask_words; ++k) {
        const std::uint64_t valid = bits_before(k, n);
        letters[k] &= valid;
        any_letter |= letters[k];
        all_letters &= letters[k] | ~valid;
    }
    return any_letter == 0                    ? chunk_kind::separators_only
           : all_letters == ~std::uint64_t{0} ? chunk_kind::letters_only
                                              : chunk_kind::mixed;
}

// The one line of a chunk of n letters, at `cursor`; returns the new end.
inline std::uint8_t* write_letters_only(const std::uint8_t* chunk, std::size_t n,
                                        std::uint8_t* cursor) {
    if (n < min_run_length) {
        return cursor;
    }
    // A fixed-size copy of more than the line; the surplus is overwritten or not returned.
    const std::size_t length = std::min(n, max_run_length);
    static_assert(max_run_length + 1 <= scan_slack);
    std::memcpy(cursor, chunk + (n - length), scan_slack);
    cursor[length] = '\n';
    return cursor + length + 1;
}

// Clears the letter bits at and past n and takes the chunks that need no bit work. Returns true
// with `written` set when the chunk is done.
inline bool scan_short_path(const std::uint8_t* chunk, std::size_t n, std::uint8_t* out,
                            chunk_mask& letters, std::size_t& written) {
    const chunk_kind kind = kind_of_chunk(letters, n);
    written = kind == chunk_kind::letters_only
                  ? static_cast<std::size_t>(write_letters_only(chunk, n, out) - out)
                  : 0;
    return kind != chunk_kind::mixed;
}

// The offsets of a chunk of separators only or of letters only: none, or its one line's.
inline std::size_t offsets_of_unmixed(chunk_kind kind, std::size_t n, std::uint64_t at,
                                      std::uint64_t* offsets) {
    if (kind == chunk_kind::separators_only || n < min_run_length) {
        return 0;
    }
    offsets[0] = at + (n - std::min(n, max_run_length));
    return 1;
}

// The compress kernels work in two passes. `kernel` has a `state` type, with
// `chunk_kind find(chunk, n, state&)`, which finds a chunk's kind and, for a mixed one, what
// it selects, and `std::uint8_t* write_mixed(chunk, n, const state&, cursor)`, which writes a
// mixed chunk's lines and returns the new end.
template <class kernel>
inline std::size_t scan_chunk_in_two_passes(const std::uint8_t* chunk, std::size_t n,
                                            std::uint8_t* out) {
    typename kernel::state state;
    const chunk_kind kind = kernel::find(chunk, n, state);
    std::uint8_t* end = kind == chunk_kind::mixed ? kernel::write_mixed(chunk, n, state, out)
                        : kind == chunk_kind::letters_only ? write_letters_only(chunk, n, out)
                                                           : out;
    return static_cast<std::size_t>(end - out);
}

// The same over groups of whole chunks: the masks of one chunk are a long chain of dependent
// steps, and finding all of a group's first lets the processor work on many chains at once.
// The group's size was chosen by measurement (docs/performance.md).
inline constexpr std::size_t group_size = 16;

template <class kernel>
inline std::size_t scan_block_in_two_passes(const std::uint8_t* chunks, std::size_t count,
                                            std::uint8_t* out) {
    typename kernel::state states[group_size];
    chunk_kind kinds[group_size];
    std::uint8_t* cursor = out;
    for (std::size_t first = 0; first < count; first += group_size) {
        const std::size_t size = std::min(group_size, count - first);
        const std::uint8_t* group = chunks + first * chunk_size;
        for (std::size_t i = 0; i < size; ++i) {
            kinds[i] = kernel::find(group + i * chunk_size, chunk_size, states[i]);
        }
        for (std::size_t i = 0; i < size; ++i) {
            const std::uint8_t* chunk = group + i * chunk_size;
            if (kinds[i] == chunk_kind::mixed) {
                cursor = kernel::write_mixed(chunk, chunk_size, states[i], cursor);
            } else if (kinds[i] == chunk_kind::letters_only) {
                cursor = write_letters_only(chunk, chunk_size, cursor);
            }
        }
    }
    return static_cast<std::size_t>(cursor - out);
}

// The offsets of a mixed chunk's lines from the compress kernels' masks (see selected_bytes):
// each line starts at a kept letter, a selected one, that follows none. Writes them in order,
// one at a time, and returns their number.
inline std::size_t write_line_starts(const chunk_mask& letters, const chunk_mask& selected,
                                     std::uint64_t at, std::uint64_t* offsets) {
    std::size_t count = 0;
    std::uint64_t below = 0;
    for (std::size_t k = 0; k < mask_words; ++k) {
        const std::uint64_t kept = selected[k] & letters[k];
        std::uint64_t starts = kept & ~((kept << 1) | (below >> 63));
        below = kept;
        for (; starts != 0; starts &= starts - 1) {
            offsets[count++] = at + k * 64 + static_cast<unsigned>(std::countr_zero(starts));
        }
    }
    return count;
}

// The block form with offsets (see scan_block_offsets_function). A kernel may have its own
// `write_offsets(const state&, at, offsets)`, which returns their number; else its state's
// `letters` and `selected` give them one at a time.
template <class kernel>
inline block_written scan_block_located_in_two_passes(const std::uint8_t* chunks, std::size_t count,
                                                      std::uint8_t* out, std::uint64_t at,
                                                      std::uint64_t* offsets) {
    typename kernel::state states[group_size];
    chunk_kind kinds[group_size];
    std::uint8_t* cursor = out;
    std::size_t located = 0;
    for (std::size_t first = 0; first < count; first += group_size) {
        const std::size_t size = std::min(group_size, count - first);
        const std::uint8_t* group = chunks + first * chunk_size;
        for (std::size_t i = 0; i < size; ++i) {
            kinds[i] = kernel::find(group + i * chunk_size, chunk_size, states[i]);
        }
        for (std::size_t i = 0; i < size; ++i) {
            const std::uint8_t* chunk = group + i * chunk_size;
            const std::uint64_t chunk_at = at + (first + i) * chunk_size;
            if (kinds[i] == chunk_kind::mixed) {
                cursor = kernel::write_mixed(chunk, chunk_size, states[i], cursor);
                if constexpr (requires { kernel::write_offsets(states[i], chunk_at, offsets); }) {
                    located += kernel::write_offsets(states[i], chunk_at, offsets + located);
                } else {
                    located += write_line_starts(states[i].letters, states[i].selected, chunk_at,
                                                 offsets + located);
                }
            } else {
                if (kinds[i] == chunk_kind::letters_only) {
                    cursor = write_letters_only(chunk, chunk_size, cursor);
                }
                located += offsets_of_unmixed(kinds[i], chunk_size, chunk_at, offsets + located);
            }
        }
    }
    return {static_cast<std::size_t>(cursor - out), located};
}

// The compress kernels' view of a chunk: bit i of `selected` is set when byte i goes to the
// output, either as a kept letter or as the newline that ends a line. A run of at least
// min_run_length letters keeps its bytes except those with max_run_length letters after them,
// which leaves its last max_run_length; the byte just past it, a separator or the end of the
// chunk, becomes its newline.
//
// Word by word, with the neighbouring word's values carried in registers: runs of masks built
// whole would go through memory.
inline void selected_bytes(const chunk_mask& letters, chunk_mask& selected) {
    // Bit i of the result is bit i + j (down) or bit i - j (up) of the word whose neighbour,
    // above or below, is given; 0 < j < 64.
    const auto down = [](std::uint64_t word, std::uint64_t above, unsigned j) {
        return (word >> j) | (above << (64 - j));
    };
    const auto up = [](std::uint64_t word, std::uint64_t below, unsigned j) {
        return (word << j) | (below >> (64 - j));
    };
    static_assert(min_run_length == 4 && max_run_length == 54);
    // from_j: bit i set when bytes i .. i + j - 1 are all letters; too_early: when the
    // max_run_length bytes after byte i are letters, which drops byte i from its line.
    chunk_mask from_4;
    chunk_mask too_early;
    std::uint64_t above_1 = 0, above_2 = 0, above_4 = 0, above_8 = 0, above_16 = 0, above_32 = 0;
    std::uint64_t above_54 = 0;
    for (std::size_t k = mask_words; k-- > 0;) {
        const std::uint64_t from_1 = letters[k];
        const std::uint64_t from_2 = from_1 & down(from_1, above_1, 1);
        const std::uint64_t from_4_here = from_2 & down(from_2, above_2, 2);
        const std::uint64_t from_8 = from_4_here & down(from_4_here, above_4, 4);
        const std::uint64_t from_16 = from_8 & down(from_8, above_8, 8);
        const std::uint64_t from_32 = from_16 & down(from_16, above_16, 16);
        // Bytes i .. i + 31 and i + 22 .. i + 53.
        const std::uint64_t from_54 = from_32 & down(from_32, above_32, 22);
        from_4[k] = from_4_here;
        too_early[k] = down(from_54, above_54, 1);
        above_1 = from_1;
        above_2 = from_2;
        above_4 = from_4_here;
        above_8 = from_8;
        above_16 = from_16;
        above_32 = from_32;
        above_54 = from_54;
    }
    // Bytes of counted runs are those inside some window of min_run_length letters; the
    // separator just after such a window is a counted run's newline.
    std::uint64_t below_4 = 0, below_2 = 0;
    for (std::size_t k = 0; k < mask_words; ++k) {
        const std::uint64_t within_2 = from_4[k] | up(from_4[k], below_4, 1);
        const std::uint64_t counted = within_2 | up(within_2, below_2, 2);
        const std::uint64_t run_ends = up(from_4[k], below_4, 4) & ~letters[k];
        selected[k] = (counted & ~too_early[k]) | run_ends;
        below_4 = from_4[k];
        below_2 = within_2;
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

    std::uint16_t firsts[max_counted_runs + position_slack];
    std::uint16_t lasts[max_counted_runs + position_slack];
    const std::size_t run_count = collect_run_edges(letters, firsts, lasts);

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

// The bytes of a chunk of separators only or of letters only: none, or its one line's.
inline std::size_t count_of_unmixed(chunk_kind kind, std::size_t n) {
    return kind == chunk_kind::separators_only || n < min_run_length
               ? 0
               : std::min(n, max_run_length) + 1;
}

// The bytes of a chunk's lines (see count_function): its selected bytes, each a kept letter or
// a line's newline.
template <class classify_function>
inline std::size_t count_chunk_bits(const std::uint8_t* chunk, std::size_t n,
                                    classify_function classify) {
    chunk_mask letters;
    classify(chunk, letters);
    const chunk_kind kind = kind_of_chunk(letters, n);
    if (kind != chunk_kind::mixed) {
        return count_of_unmixed(kind, n);
    }
    chunk_mask selected;
    selected_bytes(letters, selected);
    std::size_t count = 0;
    for (const std::uint64_t word : selected) {
        count += static_cast<std::size_t>(std::popcount(word));
    }
    return count;
}

// The count of whole chunks (see count_block_function) with a kernel's count of one, inlined, so
// that the work of neighbouring chunks overlaps.
template <class count_one>
inline std::size_t count_each_chunk(const std::uint8_t* chunks, std::size_t count,
                                    count_one counter) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        bytes += counter(chunks + i * chunk_size, chunk_size);
    }
    return bytes;
}

// The input offsets of a chunk's lines (see scan_offsets_function): the first byte of each
// counted run, or of the last max_run_length bytes of a longer one. Work per run only.
template <class classify_function>
inline std::size_t find_offsets_bits(const std::uint8_t* chunk, std::size_t n, std::uint64_t at,
                                     std::uint64_t* offsets, classify_function classify) {
    chunk_mask letters;
    classify(chunk, letters);
    const chunk_kind kind = kind_of_chunk(letters, n);
    if (kind != chunk_kind::mixed) {
        return offsets_of_unmixed(kind, n, at, offsets);
    }

    std::uint16_t firsts[max_counted_runs + position_slack];
    std::uint16_t lasts[max_counted_runs + position_slack];
    const std::size_t run_count = collect_run_edges(letters, firsts, lasts);
    for (std::size_t r = 0; r < run_count; ++r) {
        const std::size_t end = lasts[r] + std::size_t{1};
        offsets[r] = at + (end - std::min(end - firsts[r], max_run_length));
    }
    return run_count;
}

}  // namespace
}  // namespace letterruns
