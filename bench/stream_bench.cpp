// Bytes per second of the library's streaming calls on 16 MiB of each input family, through
// fixed buffers as a caller of the C API would use them: the streaming call, the same with line
// offsets; and the sizes of the output, scanned into a reused buffer or only counted. Run with
// --benchmark_enable_random_interleaving=true and repetitions to set the rows side by side.
#include <benchmark/benchmark.h>

#include <letterruns/letterruns.h>
#include <string>
#include <vector>

#include "support/inputs.hpp"

namespace {

constexpr std::size_t piece_size = 1 << 20;
constexpr std::size_t lines_room = 1 << 20;
constexpr std::size_t offsets_room = 1 << 17;

// Streams `input` in pieces of piece_size through fixed output buffers, emptied (dropped) when
// a call asks for room; with offsets when `with_offsets`.
void stream(benchmark::State& state, const std::string& input, bool with_offsets) {
    std::vector<unsigned char> lines(lines_room);
    std::vector<char> progress(1 << 12);
    std::vector<std::uint64_t> entries(offsets_room);
    letterruns_scanner* scanner = nullptr;
    if (letterruns_scanner_create(&scanner) != LETTERRUNS_OK) {
        state.SkipWithError("no scanner");
        return;
    }
    std::size_t written = 0;
    for (auto _ : state) {
        letterruns_out_buffer out{lines.data(),    lines.size(),    0,
                                  progress.data(), progress.size(), 0};
        letterruns_offsets_buffer offsets{entries.data(), entries.size(), 0};
        const auto call = [&](letterruns_in_buffer& in) {
            return with_offsets ? letterruns_scanner_stream_offsets(scanner, &in, &out, &offsets)
                                : letterruns_scanner_stream(scanner, &in, &out);
        };
        for (std::size_t first = 0; first < input.size(); first += piece_size) {
            letterruns_in_buffer in{input.data() + first,
                                    std::min(piece_size, input.size() - first), 0};
            while (in.pos < in.size) {
                if (call(in) == LETTERRUNS_ERROR_BUFFER_TOO_SMALL) {
                    written += out.lines_pos + offsets.pos;
                    out.lines_pos = out.progress_pos = offsets.pos = 0;
                }
            }
        }
        const letterruns_status end =
            with_offsets ? letterruns_scanner_stream_end_offsets(scanner, &out, &offsets)
                         : letterruns_scanner_stream_end(scanner, &out);
        written += out.lines_pos + offsets.pos + static_cast<std::size_t>(end);
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
    letterruns_scanner_free(scanner);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// Feeds `input` in pieces of piece_size into one reused output buffer: what sizing a part by
// scanning it costs.
void feed_reused(benchmark::State& state, const std::string& input) {
    std::vector<unsigned char> lines(letterruns_lines_bound(piece_size));
    std::vector<char> progress(letterruns_progress_bound(piece_size));
    letterruns_scanner* scanner = nullptr;
    if (letterruns_scanner_create(&scanner) != LETTERRUNS_OK) {
        state.SkipWithError("no scanner");
        return;
    }
    std::size_t written = 0;
    for (auto _ : state) {
        for (std::size_t first = 0; first < input.size(); first += piece_size) {
            letterruns_output output{lines.data(),    lines.size(),    0,
                                     progress.data(), progress.size(), 0};
            letterruns_scanner_feed(scanner, input.data() + first,
                                    std::min(piece_size, input.size() - first), &output);
            written += output.lines_length + output.progress_length;
        }
        letterruns_output output{lines.data(),    lines.size(),    0,
                                 progress.data(), progress.size(), 0};
        letterruns_scanner_finish(scanner, &output);
        written += output.lines_length + output.progress_length;
        benchmark::DoNotOptimize(written);
    }
    letterruns_scanner_free(scanner);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// The same sizes counted, nothing written.
void count(benchmark::State& state, const std::string& input) {
    letterruns_scanner* scanner = nullptr;
    if (letterruns_scanner_create(&scanner) != LETTERRUNS_OK) {
        state.SkipWithError("no scanner");
        return;
    }
    std::uint64_t counted = 0;
    for (auto _ : state) {
        letterruns_sizes sizes{};
        for (std::size_t first = 0; first < input.size(); first += piece_size) {
            letterruns_scanner_count(scanner, input.data() + first,
                                     std::min(piece_size, input.size() - first), &sizes);
            counted += sizes.lines + sizes.progress;
        }
        letterruns_scanner_count_end(scanner, &sizes);
        counted += sizes.lines + sizes.progress;
        benchmark::DoNotOptimize(counted);
    }
    letterruns_scanner_free(scanner);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::vector<std::string> inputs;
    for (const auto family : letterruns_test::all_families) {
        inputs.push_back(letterruns_test::make_input(family, 1, 16 << 20));
    }
    for (std::size_t f = 0; f < inputs.size(); ++f) {
        const std::string family(family_name(letterruns_test::all_families[f]));
        benchmark::RegisterBenchmark(("stream/" + family).c_str(), stream, inputs[f], false);
        benchmark::RegisterBenchmark(("stream_offsets/" + family).c_str(), stream, inputs[f], true);
        benchmark::RegisterBenchmark(("feed_reused/" + family).c_str(), feed_reused, inputs[f]);
        benchmark::RegisterBenchmark(("count/" + family).c_str(), count, inputs[f]);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
