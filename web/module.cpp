// The browser's module: the library's C API as it stands (see EXPORTED_FUNCTIONS), and the
// page's own helpers over blocks of whole output lines, each ending in a newline.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "letterruns/letterruns.h"

namespace {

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

}  // namespace

// Counts the lines in `size` bytes and writes at `marks` the offset of each line whose number
// (counting from `first_line`) is a multiple of `every`, so that the page can find any line
// by reading from the mark before it; how many at `marked`. Eight bytes at a time: most words
// only add to the count.
extern "C" std::size_t web_mark_lines(const unsigned char* lines, std::size_t size,
                                      std::uint32_t first_line, std::uint32_t every,
                                      std::uint32_t* marks, std::size_t* marked) {
    const std::uint32_t* const first_mark = marks;
    std::size_t count = 0;
    std::uint32_t phase = first_line % every;
    std::size_t line_start = 0;
    std::size_t i = 0;
    // A line starts after each newline; the line whose number is due starts a mark.
    const auto at_newline = [&](std::size_t where) {
        if (phase == 0) {
            *marks++ = static_cast<std::uint32_t>(line_start);
        }
        phase = phase + 1 == every ? 0 : phase + 1;
        ++count;
        line_start = where + 1;
    };
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, lines + i, 8);
        std::uint64_t bits = newline_bits(word);
        const auto found = static_cast<std::uint32_t>(std::popcount(bits));
        if (phase != 0 && phase + found < every) {
            phase += found;
            count += found;
            if (found != 0) {
                line_start = i + static_cast<std::size_t>(63 - std::countl_zero(bits)) / 8 + 1;
            }
            continue;
        }
        for (; bits != 0; bits &= bits - 1) {
            at_newline(i + static_cast<std::size_t>(std::countr_zero(bits)) / 8);
        }
    }
    for (; i < size; ++i) {
        if (lines[i] == '\n') {
            at_newline(i);
        }
    }
    *marked = static_cast<std::size_t>(marks - first_mark);
    return count;
}

// Copies to `out` (room for `size` bytes) the lines that hold `needle`, ASCII letters matched
// in either case when `fold` is set; returns how many, their length at `out_size`.
extern "C" std::size_t web_find_lines(const unsigned char* lines, std::size_t size,
                                      const unsigned char* needle, std::size_t needle_size,
                                      int fold, unsigned char* out, std::size_t* out_size) {
    std::size_t found = 0;
    std::size_t written = 0;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (lines[i] != '\n') {
            continue;
        }
        const unsigned char* line = lines + line_start;
        const std::size_t length = i - line_start;
        if (holds(line, length, needle, needle_size, fold != 0)) {
            std::memcpy(out + written, line, length + 1);
            written += length + 1;
            ++found;
        }
        line_start = i + 1;
    }
    *out_size = written;
    return found;
}
