// Bytes per second of each scan kernel this CPU has, on 1 MiB of each input family, as the
// stream reader calls them: the whole chunks of each 256-chunk read as one block.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/constants.hpp"
#include "engine/scan.hpp"
#include "support/inputs.hpp"

namespace {

using namespace letterruns;

// Scans the input as the stream reader does. Whole chunks go through scan.block in blocks of up to
// 256, with the last block possibly shorter. Any tail under a chunk then goes through scan.chunk.
// Every call writes from the start of out, so only the returned byte counts add up.
void scan_all_chunks(benchmark::State& state, scan_functions scan, const std::string& input) {
    constexpr std::size_t block_chunks = 256;
    std::vector<std::uint8_t> bytes(input.begin(), input.end());
    // The zero bytes past the input, chunk_buffer_size plus scan_slack of them, give the kernels
    // room to read beyond the last chunk or tail.
    bytes.resize(input.size() + chunk_buffer_size + scan_slack);
    // This is room for one full block's output plus slack, which is enough because each block
    // starts again at out.data().
    std::vector<std::uint8_t> out(block_chunks * max_chunk_output + scan_slack);
    const std::size_t whole_chunks = input.size() / chunk_size;
    for (auto _ : state) {
        std::size_t written = 0;
        for (std::size_t first = 0; first < whole_chunks; first += block_chunks) {
            const std::size_t count = std::min(block_chunks, whole_chunks - first);
            written += scan.block(bytes.data() + first * chunk_size, count, out.data());
        }
        const std::size_t tail = input.size() % chunk_size;
        if (tail != 0) {
            written += scan.chunk(bytes.data() + whole_chunks * chunk_size, tail, out.data());
        }
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::vector<std::string> inputs;
    // Each family's 1 MiB is made once with seed 1, so every kernel scans the same bytes.
    for (const auto family : letterruns_test::all_families) {
        inputs.push_back(letterruns_test::make_input(family, 1, 1 << 20));
    }
    for (const scan_kernel kernel : available_kernels()) {
        for (std::size_t f = 0; f < inputs.size(); ++f) {
            const std::string name = std::string(kernel_name(kernel)) + "/" +
                                     std::string(family_name(letterruns_test::all_families[f]));
            benchmark::RegisterBenchmark(name.c_str(), scan_all_chunks, kernel_functions(kernel),
                                         inputs[f]);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
