// Writes a seeded synthetic corpus to standard output: corpus_gen FAMILY SEED BYTES.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/inputs.hpp"

int main(int argc, char** argv) {
    using letterruns_test::all_families;
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FAMILY SEED BYTES\n", argv[0]);
        return 2;
    }
    for (const auto family : all_families) {
        if (letterruns_test::family_name(family) == std::string_view(argv[1])) {
            const std::size_t size = std::strtoull(argv[3], nullptr, 10);
            const std::uint64_t seed = std::strtoull(argv[2], nullptr, 10);
            // In 1 MiB pieces, each from its own seed, to keep memory small for large corpora.
            constexpr std::size_t piece = 1 << 20;
            for (std::size_t done = 0; done < size; done += piece) {
                const std::string bytes = letterruns_test::make_input(family, seed + done / piece,
                                                                      std::min(piece, size - done));
                if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
                    return 1;
                }
            }
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    std::fprintf(stderr, "unknown family %s\n", argv[1]);
    return 2;
}
