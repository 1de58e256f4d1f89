// Every scan kernel this CPU has against the scalar one on random chunks, lines, offsets and
// counts, without GoogleTest, so that it also runs in cross builds (under Wine or qemu). Exits 1 at
// the first difference.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/constants.hpp"
#include "engine/scan.hpp"
#include "engine/wide.hpp"
#include "support/inputs.hpp"
#include "support/kernel_runner.hpp"

using namespace letterruns;
using letterruns_test::scan_with;

// A single generator seeded 7 drives every check, so runs repeat exactly. Each kernel continues
// that generator's sequence, so each kernel sees different chunks from the others.
int main() {
    std::mt19937_64 random(7);
    constexpr int rounds = 20000;
    for (const scan_kernel kernel : available_kernels()) {
        for (int round = 0; round < rounds; ++round) {
            const auto family = letterruns_test::all_families[round % 5];
            // Chunks range from one byte to a full chunk. The offset `at` is a multiple of the
            // chunk size below 100000 chunks.
            const std::size_t n = 1 + random() % chunk_size;
            const std::string chunk = letterruns_test::make_input(family, random(), n);
            const std::uint64_t at = random() % 100000 * chunk_size;
            // A kernel's count must equal the byte length of the scalar kernel's lines.
            if (scan_with(kernel, chunk) != scan_with(scan_kernel::scalar, chunk) ||
                letterruns_test::offsets_with(kernel, chunk, at) !=
                    letterruns_test::offsets_with(scan_kernel::scalar, chunk, at) ||
                letterruns_test::count_with(kernel, chunk) !=
                    scan_with(scan_kernel::scalar, chunk).size()) {
                std::printf("kernel %s differs from scalar: %s chunk of %zu bytes, round %d\n",
                            std::string(kernel_name(kernel)).c_str(),
                            std::string(letterruns_test::family_name(family)).c_str(), n, round);
                // The first disagreement prints one line on standard output and ends the run with
                // status 1.
                return 1;
            }
        }
        // Blocks of whole chunks, as the stream reader hands them over.
        constexpr int block_rounds = 300;
        for (int round = 0; round < block_rounds; ++round) {
            const auto family = letterruns_test::all_families[round % 5];
            // Blocks of 1 to 80 whole chunks.
            const std::size_t count = 1 + random() % 80;
            const std::string chunks =
                letterruns_test::make_input(family, random(), count * chunk_size);
            const std::string lines = letterruns_test::scan_block_with(kernel, chunks);
            // With offsets: the same lines, and each chunk's offsets as the scalar function
            // gives them.
            const letterruns_test::located_lines located =
                letterruns_test::scan_block_located_with(kernel, chunks, 0);
            // The expected offsets are the scalar offsets of each chunk, taken at i times the
            // chunk size and concatenated in order, to match a block located from offset 0.
            std::vector<std::uint64_t> offsets;
            for (std::size_t i = 0; i < count; ++i) {
                const std::vector<std::uint64_t> chunk_offsets = letterruns_test::offsets_with(
                    scan_kernel::scalar, chunks.substr(i * chunk_size, chunk_size), i * chunk_size);
                offsets.insert(offsets.end(), chunk_offsets.begin(), chunk_offsets.end());
            }
            // The block's lines must match scanning each chunk with scalar. The located lines and
            // offsets must match these, and the block count must equal the length of the lines.
            if (lines != letterruns_test::scan_each_with_scalar(chunks) || located.lines != lines ||
                located.offsets != offsets ||
                letterruns_test::count_block_with(kernel, chunks) != lines.size()) {
                std::printf("kernel %s differs from scalar: %s block of %zu chunks, round %d\n",
                            std::string(kernel_name(kernel)).c_str(),
                            std::string(letterruns_test::family_name(family)).c_str(), count,
                            round);
                return 1;
            }
        }
        // Wide letters: random bytes with every other byte often 0, as UTF-16LE text has them.
        constexpr int wide_rounds = 2000;
        // Each input is 1 to 16 blocks of 64 bytes plus one more byte. Starting at a random
        // parity, three in four bytes at alternate positions are set to zero.
        for (int round = 0; round < wide_rounds; ++round) {
            const std::size_t blocks = 1 + random() % 16;
            std::string bytes = letterruns_test::make_input(
                letterruns_test::all_families[round % 5], random(), blocks * 64 + 1);
            for (std::size_t i = random() % 2; i < bytes.size(); i += 2) {
                if (random() % 4 != 0) {
                    bytes[i] = '\0';
                }
            }
            const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
            // One 64-bit mask per 64-byte block, from the scalar function and from the kernel's
            // own.
            std::vector<std::uint64_t> expected(blocks);
            std::vector<std::uint64_t> got(blocks);
            wide_masks_scalar(data, blocks, expected.data());
            wide_masks(kernel)(data, blocks, got.data());
            if (got != expected) {
                std::printf("kernel %s's wide letters differ from scalar: round %d\n",
                            std::string(kernel_name(kernel)).c_str(), round);
                return 1;
            }
        }
        // One summary line for each kernel that agrees on all three kinds of input.
        std::printf(
            "kernel %s agrees with scalar on %d random chunks, %d blocks and %d wide "
            "inputs\n",
            std::string(kernel_name(kernel)).c_str(), rounds, block_rounds, wide_rounds);
    }
    // Status 0 only after every available kernel has passed all the rounds.
    return 0;
}
