#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>

#include "engine/constants.hpp"

namespace letterruns {

// "4294967295 bytes read\n" is the longest line.
inline constexpr std::size_t max_progress_line = 24;

constexpr bool progress_due(std::uint32_t total_bytes_read) {
    return total_bytes_read % progress_modulus == 0;
}

// The fewest whole chunks that add a multiple of progress_modulus to the total (19: 511 is
// 7 * 73 and 133 is 7 * 19). Between wraps, the chunks after which a progress line is due
// repeat with this period; a wrap takes 2^32 away, not a multiple of 133, and breaks it.
inline constexpr std::uint32_t progress_period =
    std::lcm(std::uint32_t{chunk_size}, progress_modulus) / std::uint32_t{chunk_size};

// The running total of bytes read. It is 32 bits wide and wraps modulo 2^32, part of the output
// format: the progress rule and the printed value both use the wrapped value.
class byte_total {
public:
    constexpr explicit byte_total(std::uint32_t start = 0) : total_bytes_read_(start) {}

    // Counts one chunk of n bytes; true when a progress line is due after it.
    constexpr bool add_chunk(std::size_t n) {
        total_bytes_read_ += static_cast<std::uint32_t>(n);
        return progress_due(total_bytes_read_);
    }

    // Counts `count` whole chunks and calls on_due(total) after each one after which a progress
    // line is due, as `count` calls of add_chunk(chunk_size) would. Of each stretch between
    // wraps only the first period is tested chunk by chunk: the first due chunk, if any, gives
    // the others by steps of progress_period.
    template <class due_step>
    constexpr void add_whole_chunks(std::size_t count, due_step on_due) {
        while (count != 0) {
            // The chunks that keep the total at or below 2^32 - 1.
            const std::size_t below_wrap = static_cast<std::size_t>(
                std::min<std::uint64_t>(count, (UINT32_MAX - total_bytes_read_) / chunk_size));
            const auto after = [this](std::size_t chunks) {
                return static_cast<std::uint32_t>(total_bytes_read_ + chunks * chunk_size);
            };
            std::size_t due = 1;
            while (due <= progress_period && due <= below_wrap && !progress_due(after(due))) {
                ++due;
            }
            if (due <= progress_period) {
                for (; due <= below_wrap; due += progress_period) {
                    on_due(after(due));
                }
            }
            total_bytes_read_ = after(below_wrap);
            count -= below_wrap;
            if (count != 0) {
                // This chunk takes the total past 2^32 - 1.
                if (add_chunk(chunk_size)) {
                    on_due(total_bytes_read_);
                }
                --count;
            }
        }
    }

    constexpr std::uint32_t value() const { return total_bytes_read_; }

private:
    std::uint32_t total_bytes_read_;
};

// Writes "<total> bytes read\n" as printf's "%u" would and returns its length.
std::size_t format_progress_line(std::uint32_t total_bytes_read, char* line);

// The length format_progress_line returns, without writing the line.
std::size_t progress_line_length(std::uint32_t total_bytes_read);

}  // namespace letterruns
