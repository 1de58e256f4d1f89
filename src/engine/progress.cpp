#include "engine/progress.hpp"

#include <cstring>

namespace letterruns {

std::size_t format_progress_line(std::uint32_t total_bytes_read, char* line) {
    char digits[10];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + total_bytes_read % 10);
        total_bytes_read /= 10;
    } while (total_bytes_read != 0);
    std::size_t length = 0;
    while (count != 0) {
        line[length++] = digits[--count];
    }
    static constexpr char suffix[] = " bytes read\n";
    std::memcpy(line + length, suffix, sizeof suffix - 1);
    return length + sizeof suffix - 1;
}

}  // namespace letterruns
