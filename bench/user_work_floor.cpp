// The floor of the program's own work on a file, as a program that user_work.sh times as it
// times cat and letterruns: what no scan of the file can skip. It reads standard input as the
// stream reader reads it, 256 KiB at a time into one page-aligned place; it classifies every
// byte (the letter mask of the fastest kernel, 64 bytes at a time); and it copies as many bytes
// as the program's lines take, LINES_BYTES in all, spread over the reads as the input's share,
// into an output buffer that goes to standard output a mebibyte at a time.
//
//   user_work_floor LINES_BYTES < FILE > /dev/null
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/scan_mask512.hpp"

namespace {

constexpr std::size_t read_size = 256 * 1024;
constexpr std::size_t page_size = 4096;
constexpr std::size_t write_size = 1024 * 1024;

std::uint64_t classify(const std::uint8_t* bytes, std::size_t size) {
    std::uint64_t seen = 0;
    for (std::size_t at = 0; at < size; at += 64) {
        seen += letterruns::letter_word(bytes + at);
    }
    return seen;
}

bool write_all(const std::uint8_t* data, std::size_t size) {
    while (size != 0) {
        const ssize_t written = write(STDOUT_FILENO, data, size);
        if (written < 0 && errno != EINTR) {
            return false;
        }
        if (written > 0) {
            data += written;
            size -= static_cast<std::size_t>(written);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LINES_BYTES < FILE > /dev/null\n", argv[0]);
        return 2;
    }
    if (!__builtin_cpu_supports("avx512vbmi")) {
        std::fprintf(stderr, "this CPU has no AVX-512 VBMI\n");
        return 1;
    }
    const std::uint64_t lines_bytes = std::strtoull(argv[1], nullptr, 10);
    struct stat input;
    if (fstat(STDIN_FILENO, &input) != 0 || !S_ISREG(input.st_mode) || input.st_size == 0) {
        std::fprintf(stderr, "standard input is not a file with bytes in it\n");
        return 1;
    }
    const auto input_bytes = static_cast<std::uint64_t>(input.st_size);
    // Input (a read, and room for the 64-byte steps and for lines a little longer than their
    // input), then output (a write, and one read's lines past it).
    const std::size_t input_room = read_size + page_size;
    const std::size_t memory_size = input_room + write_size + 2 * read_size;
    static_assert(read_size % page_size == 0);
    auto* const memory = static_cast<std::uint8_t*>(std::aligned_alloc(page_size, memory_size));
    if (memory == nullptr) {
        return 1;
    }
    std::memset(memory, 0, memory_size);
    std::uint8_t* const lines = memory + input_room;
    std::uint64_t offset = 0;
    std::uint64_t copied = 0;
    std::size_t waiting = 0;
    std::uint64_t seen = 0;
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, memory, read_size);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::perror("read");
            return 1;
        }
        if (got == 0) {
            break;
        }
        const auto size = static_cast<std::size_t>(got);
        seen += classify(memory, size);
        offset += size;
        // The lines of the input so far, less those already copied: at most one read's bytes.
        const std::uint64_t lines_so_far =
            offset >= input_bytes ? lines_bytes
                                  : static_cast<std::uint64_t>(static_cast<double>(lines_bytes) *
                                                               static_cast<double>(offset) /
                                                               static_cast<double>(input_bytes));
        const auto due = static_cast<std::size_t>(std::max(lines_so_far, copied) - copied);
        std::memcpy(lines + waiting, memory, due);
        copied += due;
        waiting += due;
        if (waiting >= write_size) {
            if (!write_all(lines, waiting)) {
                std::perror("write");
                return 1;
            }
            waiting = 0;
        }
    }
    if (!write_all(lines, waiting)) {
        std::perror("write");
        return 1;
    }
    asm volatile("" : : "r"(seen));
    std::free(memory);
    return 0;
}
