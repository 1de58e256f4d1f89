// The browser's module: the library's C API as it stands (see EXPORTED_FUNCTIONS), and the
// page's own helpers over blocks of whole output lines, each ending in a newline.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "letterruns/letterruns.h"

namespace {

// What a person can choose to see: every run (the program's output), only the runs of A-Z and
// a-z, or only the runs that are valid UTF-8. The page uses the same numbers.
enum kind : int { every_run = 0, ascii_letters = 1, valid_utf8 = 2, kinds = 3 };

unsigned char folded(unsigned char byte) {
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

// Whether `line` holds `needle`, which is already folded when `fold` is set. Lines are at most
// 54 bytes, so the plain search is as quick as any.
bool holds(const unsigned char* line, std::size_t size, const unsigned char* needle,
           std::size_t needle_size, bool fold) {
    if (needle_size > size) {
        return false;
    }
    for (std::size_t start = 0; start + needle_size <= size; ++start) {
        std::size_t i = 0;
        while (i < needle_size && (fold ? folded(line[start + i]) : line[start + i]) == needle[i]) {
            ++i;
        }
        if (i == needle_size) {
            return true;
        }
    }
    return false;
}

// The newlines among the 8 bytes of `word`, each as its byte's top bit: exact, with no borrow
// from one byte into the next.
static_assert(std::endian::native == std::endian::little, "WebAssembly is little-endian");

std::uint64_t newline_bits(std::uint64_t word) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    const std::uint64_t x = word ^ 0x0A0A0A0A0A0A0A0AULL;
    return ~(((x & low7) + low7) | x | low7);
}

bool continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Valid UTF-8 as the browser's decoder takes it: no overlong forms, no surrogates, nothing
// past U+10FFFF. A run holds only letters and bytes 0x80-0xFF, so only those need a look.
bool is_utf8(const unsigned char* line, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = line[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;  // the bounds of the byte after the lead
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (i + length > size || line[i + 1] < low || line[i + 1] > high) {
            return false;
        }
        for (std::size_t k = 2; k < length; ++k) {
            if (!continuation(line[i + k])) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

bool all_ascii(const unsigned char* line, std::size_t size) {
    unsigned char any = 0;
    for (std::size_t i = 0; i < size; ++i) {
        any |= line[i];
    }
    return (any & 0x80) == 0;
}

bool of_kind(const unsigned char* line, std::size_t size, int wanted) {
    switch (wanted) {
        case ascii_letters:
            return all_ascii(line, size);
        case valid_utf8:
            return all_ascii(line, size) || is_utf8(line, size);
        default:
            return true;
    }
}

}  // namespace

// Counts the lines in `size` bytes of each kind, into `counts` (three numbers, in the order of
// the kinds above). Eight bytes at a time: most words hold no newline, and only the lines with
// a byte from 0x80 up need a closer look.
extern "C" void web_count_runs(const unsigned char* lines, std::size_t size,
                               std::uint32_t* counts) {
    std::uint32_t found[kinds] = {};
    std::size_t line_start = 0;
    bool high = false;  // whether the line so far has a byte from 0x80 up
    const auto line_ends = [&](std::size_t newline) {
        ++found[every_run];
        if (!high) {
            ++found[ascii_letters];
            ++found[valid_utf8];
        } else if (is_utf8(lines + line_start, newline - line_start)) {
            ++found[valid_utf8];
        }
        line_start = newline + 1;
        high = false;
    };
    constexpr std::uint64_t top_bits = 0x8080808080808080ULL;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, lines + i, 8);
        std::uint64_t newlines = newline_bits(word);
        const std::uint64_t highs = word & top_bits;
        if (newlines == 0) {
            high = high || highs != 0;
            continue;
        }
        std::uint64_t seen = 0;  // the top bits of the bytes before the next newline's
        for (; newlines != 0; newlines &= newlines - 1) {
            const std::uint64_t below = (newlines & -newlines) - 1;
            high = high || (highs & below & ~seen) != 0;
            seen = below;
            line_ends(i + static_cast<std::size_t>(std::countr_zero(newlines)) / 8);
        }
        // The last newline's own byte has no top bit: what is left is the next line's.
        high = (highs & ~seen) != 0;
    }
    for (; i < size; ++i) {
        if (lines[i] == '\n') {
            line_ends(i);
        } else {
            high = high || lines[i] >= 0x80;
        }
    }
    std::memcpy(counts, found, sizeof found);
}

namespace {

// Writes `value` in decimal at `out`; returns the digits written.
std::size_t decimal(std::uint64_t value, unsigned char* out) {
    unsigned char digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<unsigned char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = digits[count - 1 - i];
    }
    return count;
}

}  // namespace

// The lines of kind `wanted` that hold `needle` (ASCII letters matched in either case when
// `fold` is set; an empty needle is held by every line): returns how many. Where `out` is not
// null, copies them there, their length at `out_size`, each after its offset in decimal and a
// tab where `offsets` (one a line of the block) is not null: room for 5 times `size` bytes
// does for either. Where `numbers` is not null, writes there each one's number among the lines
// of the block, from 0.
extern "C" std::size_t web_pick_runs(const unsigned char* lines, std::size_t size, int wanted,
                                     const unsigned char* needle, std::size_t needle_size, int fold,
                                     const std::uint64_t* offsets, unsigned char* out,
                                     std::size_t* out_size, std::uint32_t* numbers) {
    std::size_t found = 0;
    std::size_t written = 0;
    std::uint32_t number = 0;
    const unsigned char* end = lines + size;
    for (const unsigned char* line = lines; line < end; ++number) {
        const auto* newline =
            static_cast<const unsigned char*>(std::memchr(line, '\n', end - line));
        if (newline == nullptr) {
            break;
        }
        const auto length = static_cast<std::size_t>(newline - line);
        if (of_kind(line, length, wanted) &&
            (needle_size == 0 || holds(line, length, needle, needle_size, fold != 0))) {
            if (out != nullptr) {
                if (offsets != nullptr) {
                    written += decimal(offsets[number], out + written);
                    out[written++] = '\t';
                }
                std::memcpy(out + written, line, length + 1);
                written += length + 1;
            }
            if (numbers != nullptr) {
                numbers[found] = number;
            }
            ++found;
        }
        line = newline + 1;
    }
    if (out_size != nullptr) {
        *out_size = written;
    }
    return found;
}

// Wide runs: the library's wide streaming call writes each run's text as a line, in stretches
// that may end inside a run, since a wide run has no longest length. A search goes through each
// run's letters as they come, with no copy of the run: the needle's longest proper prefix that
// is also a suffix, for each of its prefixes, tells how far a match can go on after a mismatch.

// Fills `table` (room for `needle_size` entries) for `needle`.
extern "C" void web_wide_prepare(const unsigned char* needle, std::size_t needle_size,
                                 std::uint32_t* table) {
    if (needle_size == 0) {
        return;
    }
    table[0] = 0;
    std::uint32_t matched = 0;
    for (std::size_t i = 1; i < needle_size; ++i) {
        while (matched > 0 && needle[i] != needle[matched]) {
            matched = table[matched - 1];
        }
        if (needle[i] == needle[matched]) {
            ++matched;
        }
        table[i] = matched;
    }
}

// The wide runs that end in the `size` bytes of text at `text`: returns how many. The k-th
// one's newline is at ends[k], and held[k] says whether the run holds `needle` (prepared in
// `table`; ASCII letters matched in either case when `fold` is set, the needle already folded;
// an empty needle is held by every run). `state` (two numbers, zero before the first stretch)
// carries the run the stretch ends in to the next: the needle's bytes matched so far, and
// whether it holds the needle.
extern "C" std::size_t web_wide_ends(const unsigned char* text, std::size_t size,
                                     const unsigned char* needle, std::size_t needle_size, int fold,
                                     const std::uint32_t* table, std::uint32_t* state,
                                     std::uint32_t* ends, unsigned char* held) {
    std::size_t found = 0;
    std::uint32_t matched = state[0];
    bool holds_it = needle_size == 0 || state[1] != 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (holds_it) {
            // Only the run's end matters now.
            const auto* newline =
                static_cast<const unsigned char*>(std::memchr(text + i, '\n', size - i));
            if (newline == nullptr) {
                break;
            }
            i = static_cast<std::size_t>(newline - text);
        }
        const unsigned char byte = text[i];
        if (byte == '\n') {
            ends[found] = static_cast<std::uint32_t>(i);
            held[found] = holds_it ? 1 : 0;
            ++found;
            matched = 0;
            holds_it = needle_size == 0;
            continue;
        }
        const unsigned char wanted = fold != 0 ? folded(byte) : byte;
        while (matched > 0 && needle[matched] != wanted) {
            matched = table[matched - 1];
        }
        if (needle[matched] == wanted) {
            ++matched;
        }
        if (matched == needle_size) {
            holds_it = true;
        }
    }
    state[0] = matched;
    state[1] = holds_it ? 1 : 0;
    return found;
}
