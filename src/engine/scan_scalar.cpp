/*
 * Finds runs of letter bytes in a chunk one byte at a time, with no masks. Each entry point counts
 * the current run and acts when a non-letter byte or the chunk's end closes it. Runs shorter than
 * min_run_length are dropped, and longer ones keep only their last max_run_length letters.
 * scan_chunk_scalar writes each kept run as a line, find_offsets_scalar records where those lines
 * start, and count_chunk_scalar sums their lengths, newlines included.
 */
#include <algorithm>
#include <cstring>

#include "engine/constants.hpp"
#include "engine/letter.hpp"
#include "engine/scan.hpp"

namespace letterruns {

namespace {

// Copies the run's tail that ends at run_end: with max_run_length 54, a 60-letter run ending at
// byte 100 copies bytes 46 to 99 and writes 55 bytes.
std::uint8_t* emit_run(std::uint8_t* out, const std::uint8_t* run_end, std::size_t run_length) {
    if (run_length < min_run_length) {
        return out;
    }
    const std::size_t length = std::min(run_length, max_run_length);
    std::memcpy(out, run_end - length, length);
    out[length] = '\n';
    return out + length + 1;
}

}  // namespace

std::size_t scan_chunk_scalar(const std::uint8_t* chunk, std::size_t n, std::uint8_t* out) {
    std::uint8_t* cursor = out;
    std::size_t run_length = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (is_letter_byte(chunk[i])) {
            ++run_length;
        } else {
            cursor = emit_run(cursor, chunk + i, run_length);
            run_length = 0;
        }
    }
    // Closes a run that reaches the chunk's end, with run_end at chunk + n.
    cursor = emit_run(cursor, chunk + n, run_length);
    return static_cast<std::size_t>(cursor - out);
}

std::size_t find_offsets_scalar(const std::uint8_t* chunk, std::size_t n, std::uint64_t at,
                                std::uint64_t* offsets) {
    std::size_t count = 0;
    std::size_t run_length = 0;
    // One step past the chunk ends its last run.
    for (std::size_t i = 0; i <= n; ++i) {
        if (i < n && is_letter_byte(chunk[i])) {
            ++run_length;
            continue;
        }
        if (run_length >= min_run_length) {
            // This is the start of the kept tail, the same bytes that emit_run copies.
            offsets[count++] = at + (i - std::min(run_length, max_run_length));
        }
        run_length = 0;
    }
    return count;
}

std::size_t count_chunk_scalar(const std::uint8_t* chunk, std::size_t n) {
    std::size_t count = 0;
    std::size_t run_length = 0;
    for (std::size_t i = 0; i <= n; ++i) {
        if (i < n && is_letter_byte(chunk[i])) {
            ++run_length;
            continue;
        }
        if (run_length >= min_run_length) {
            count += std::min(run_length, max_run_length) + 1;
        }
        run_length = 0;
    }
    return count;
}

}  // namespace letterruns
