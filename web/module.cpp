// The browser's module: the library's C API as it stands (see EXPORTED_FUNCTIONS), and one
// helper of the page's own.
#include <cstddef>
#include <cstring>

#include "letterruns/letterruns.h"

// The lines in `size` bytes of output: its newlines. Counting in JavaScript cost the page
// about a third of its time on a file with many short lines.
extern "C" std::size_t web_count_lines(const unsigned char* lines, std::size_t size) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < size; ++i) {
        count += lines[i] == '\n';
    }
    return count;
}
