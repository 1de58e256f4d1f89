#pragma once

#include <cstdint>

namespace letterruns {

// Fixed byte ranges, no locale: ASCII letters and every byte with the high bit set, whatever
// encoding it belongs to.
constexpr bool is_letter_byte(std::uint8_t byte) {
    return byte >= 0x80 || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

}  // namespace letterruns
