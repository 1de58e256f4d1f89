/*
 * Turns the 32-bit byte total into the line "<total> bytes read\n", or only its length, writing
 * digits two at a time from a pair table and no terminating null.
 */
#include "engine/progress.hpp"

#include <cstring>

namespace letterruns {

namespace {

// "00", "01", ..., "99": two digits a division.
constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

std::size_t decimal_digits(std::uint32_t value) {
    std::size_t digits = 1;
    // bound is 64 bits so it can reach 10^10, above any 32-bit value, without wrapping; 100 passes
    // 10 and 100 and stops at 1000, giving 3.
    for (std::uint64_t bound = 10; value >= bound; bound *= 10) {
        ++digits;
    }
    return digits;
}

constexpr char suffix[] = " bytes read\n";

}  // namespace

std::size_t progress_line_length(std::uint32_t total_bytes_read) {
    return decimal_digits(total_bytes_read) + sizeof suffix - 1;
}

std::size_t format_progress_line(std::uint32_t total_bytes_read, char* line) {
    const std::size_t length = decimal_digits(total_bytes_read);
    // The digits are written from the last one back.
    char* end = line + length;
    // For 12345 this writes "45" at 3 and "23" at 1, then 1 at 0; the one or two leading digits
    // left always start at line.
    while (total_bytes_read >= 100) {
        end -= 2;
        std::memcpy(end, digit_pairs + 2 * (total_bytes_read % 100), 2);
        total_bytes_read /= 100;
    }
    if (total_bytes_read >= 10) {
        std::memcpy(line, digit_pairs + 2 * total_bytes_read, 2);
    } else {
        line[0] = static_cast<char>('0' + total_bytes_read);
    }
    std::memcpy(line + length, suffix, sizeof suffix - 1);
    return length + sizeof suffix - 1;
}

}  // namespace letterruns
