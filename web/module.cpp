// The browser's module: the library's C API as it stands (see EXPORTED_FUNCTIONS), and the
// page's own helpers over blocks of whole output lines, each ending in a newline.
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

}  // namespace

// Counts the lines in `size` bytes and writes at `marks` the offset of each line whose number
// (counting from `first_line`) is a multiple of `every`, so that the page can find any line
// by reading from the mark before it; how many at `marked`. Counting in JavaScript cost the
// page about a third of its time on a file with many short lines.
extern "C" std::size_t web_mark_lines(const unsigned char* lines, std::size_t size,
                                      std::uint32_t first_line, std::uint32_t every,
                                      std::uint32_t* marks, std::size_t* marked) {
    const std::uint32_t* const first_mark = marks;
    std::size_t count = 0;
    std::uint32_t phase = first_line % every;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (lines[i] != '\n') {
            continue;
        }
        if (phase == 0) {
            *marks++ = static_cast<std::uint32_t>(line_start);
        }
        phase = phase + 1 == every ? 0 : phase + 1;
        ++count;
        line_start = i + 1;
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
