// The floor of the program's own work on a file: what no scan of it can skip, a pass that
// classifies every byte (the letter mask of the fastest kernel, 64 bytes at a time) and a copy
// of as many bytes as its lines take. The file is read as the stream reader reads it, 256 KiB
// at a time into one buffer; each read's two passes are timed while its bytes are still in the
// cache, the least of three tries, so that a slice of time lost to another process on this
// shared machine is not counted. Prints milliseconds a GiB.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/scan_mask512.hpp"
#include "letterruns/letterruns.h"

namespace {

constexpr std::size_t read_size = 256 * 1024;
constexpr int tries = 3;

std::uint64_t classify(const std::uint8_t* bytes, std::size_t size) {
    std::uint64_t seen = 0;
    for (std::size_t at = 0; at + 64 <= size; at += 64) {
        seen += letterruns::letter_word(bytes + at);
    }
    return seen;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    if (!__builtin_cpu_supports("avx512vbmi")) {
        std::fprintf(stderr, "this CPU has no AVX-512 VBMI\n");
        return 1;
    }
    const int file = open(argv[1], O_RDONLY);
    if (file < 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<std::uint8_t> input(read_size + 64);
    std::vector<std::uint8_t> lines(2 * read_size);
    std::uint64_t offset = 0;
    std::uint64_t seen = 0;
    std::chrono::nanoseconds spent{0};
    for (;;) {
        const ssize_t got = read(file, input.data(), read_size);
        if (got <= 0) {
            break;
        }
        const auto size = static_cast<std::size_t>(got);
        letterruns_sizes sizes{};
        letterruns_count_part(0, input.data(), size, &sizes);
        std::chrono::nanoseconds least = std::chrono::nanoseconds::max();
        for (int t = 0; t < tries; ++t) {
            const auto start = std::chrono::steady_clock::now();
            seen += classify(input.data(), size);
            std::memcpy(lines.data(), input.data(), std::min<std::uint64_t>(sizes.lines, size));
            asm volatile("" : : "r"(lines.data()) : "memory");
            least = std::min(least, std::chrono::steady_clock::now() - start);
        }
        spent += least;
        offset += size;
    }
    if (offset == 0) {
        std::fprintf(stderr, "%s is empty\n", argv[1]);
        return 1;
    }
    const double ms_per_gib = static_cast<double>(spent.count()) / 1e6 *
                              static_cast<double>(1ull << 30) / static_cast<double>(offset);
    asm volatile("" : : "r"(seen));
    std::printf("%.1f\n", ms_per_gib);
    return 0;
}
