/*
 * Zeroes every byte in 511-byte chunks that is neither an ASCII letter nor 0x80 and up, then
 * writes each zero-ended run of 4 to 54 letters as a line, with its input offset to `offsets` when
 * given. Runs never span chunks, and a progress line goes out whenever the byte count reaches a
 * multiple of 133.
 */
#include "model/letterruns_model.hpp"

#include <cinttypes>
#include <cstdint>
#include <cstring>

namespace {

bool is_letter(unsigned char byte) {
    return (byte >= 0x41 && byte <= 0x5A) || (byte >= 0x61 && byte <= 0x7A) || byte >= 0x80;
}

}  // namespace

int run_letterruns_model(std::FILE* input, std::FILE* output, std::FILE* progress,
                         std::FILE* offsets) {
    char chunk_buffer[512];
    unsigned int total_bytes_read = 0;  // 32 bits on every platform this runs on
    static_assert(sizeof total_bytes_read == 4);
    std::uint64_t chunk_offset = 0;  // the input offset of chunk_buffer[0]
    for (;;) {
        const std::size_t n = std::fread(chunk_buffer, 1, 511, input);
        if (n == 0) {
            break;
        }
        total_bytes_read += static_cast<unsigned int>(n);
        // Index n is always zeroed, since n is at most 511, so strlen on the chunk's last run
        // stops inside the buffer.
        std::memset(chunk_buffer + n, 0, 512 - n);
        if (total_bytes_read % 133 == 0) {
            std::fprintf(progress, "%u bytes read\n", total_bytes_read);
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (!is_letter(static_cast<unsigned char>(chunk_buffer[i]))) {
                chunk_buffer[i] = 0;
            }
        }
        std::size_t p = 0;
        do {
            const std::size_t run_length = std::strlen(chunk_buffer + p);
            if (run_length >= 4 && run_length <= 54) {
                // puts() on the given stream
                std::fputs(chunk_buffer + p, output);
                std::fputc('\n', output);
                if (offsets != nullptr) {
                    std::fprintf(offsets, "%" PRIu64 "\n", chunk_offset + p);
                }
                p += run_length;
            }
            // A printed run skips past its terminator here, and an unprinted one moves on one
            // byte. So a 60-letter run at p = 0 is tried at lengths 60, 59 and so on, until p = 6
            // prints its last 54.
            ++p;
        } while (p < n);
        chunk_offset += n;
    }
    return 0;
}
