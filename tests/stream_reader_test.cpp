#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/scan.hpp"
#include "reader/stream_reader.hpp"
#include "support/inputs.hpp"
#include "support/kernel_printing.hpp"
#include "support/memory_streams.hpp"
#include "support/model_in_memory.hpp"

namespace letterruns {
namespace {

using letterruns_test::make_input;
using letterruns_test::run_model;

using letterruns_test::memory_streams;
using letterruns_test::model_output;

// Piece sizes of every scale, from single bytes to more than the stream reader reads at once.
std::vector<std::size_t> random_pieces(std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<std::size_t> pieces(64);
    for (std::size_t& piece : pieces) {
        piece = 1 + random() % (random() % 2 == 0 ? 600 : 200000);
    }
    return pieces;
}

// The model's output for the input up to each border of the spans of `span` bytes read in
// full reads: the whole chunks of span k, or all of the input for the last; entry 0 is empty.
std::vector<model_output> model_at_borders(const std::string& input, std::size_t span) {
    std::vector<model_output> at_borders(1);
    for (std::size_t read = span;; read += span) {
        const bool last = read >= input.size();
        const std::size_t border = last ? input.size() : read - read % chunk_size;
        at_borders.push_back(run_model(input.substr(0, border)));
        if (last) {
            return at_borders;
        }
    }
}

class stream_reader_test : public testing::TestWithParam<scan_kernel> {
protected:
    int run(memory_streams& streams) { return reader_->run(streams, kernel_functions(GetParam())); }

    // Too large for the stack; reused across runs as the program reuses its buffers.
    std::unique_ptr<stream_reader> reader_ = std::make_unique<stream_reader>();
};

TEST_P(stream_reader_test, matches_the_model_whatever_the_read_sizes) {
    for (std::uint64_t seed = 0; seed < 150; ++seed) {
        const auto family = letterruns_test::all_families[seed % 5];
        const std::string input =
            make_input(family, seed, letterruns_test::pick_size(seed, 400000));
        memory_streams streams(input, random_pieces(seed));
        const int status = run(streams);
        const auto expected = run_model(input);
        ASSERT_EQ(status, exit_success);
        ASSERT_EQ(streams.out, expected.out)
            << letterruns_test::family_name(family) << " seed " << seed << " size " << input.size();
        ASSERT_EQ(streams.err, expected.err) << "seed " << seed;
    }
}

TEST_P(stream_reader_test, a_read_error_keeps_what_came_before_and_fails) {
    const std::string input = make_input(letterruns_test::input_family::text, 7, 40000);
    // Within the first read, on a chunk border, and inside a later chunk.
    for (std::size_t fail_at : {std::size_t{0}, std::size_t{511 * 19}, std::size_t{30001}}) {
        memory_streams streams(input, random_pieces(fail_at));
        streams.fail_read_at = fail_at;
        const auto expected = run_model(input.substr(0, fail_at));
        EXPECT_EQ(run(streams), exit_failure);
        EXPECT_EQ(streams.out, expected.out) << "failing at " << fail_at;
        EXPECT_EQ(streams.err,
                  expected.err + "letterruns: read error: " + std::strerror(EIO) + "\n");
    }
}

TEST_P(stream_reader_test, a_write_error_stops_the_program_and_fails) {
    const std::string input = make_input(letterruns_test::input_family::letters_only, 3, 4 << 20);
    memory_streams streams(input, random_pieces(3));
    streams.fail_write_after = 0;
    EXPECT_EQ(run(streams), exit_failure);
    EXPECT_EQ(streams.out, "");
    // Reading stops at the first failed write instead of draining the whole input: lines wait
    // for no more than a MiB of it.
    EXPECT_LE(streams.consumed, stream_reader::held_input_limit);
    const std::string message =
        std::string("letterruns: write error: ") + std::strerror(ENOSPC) + "\n";
    ASSERT_GE(streams.err.size(), message.size());
    EXPECT_EQ(streams.err.substr(streams.err.size() - message.size()), message);
    EXPECT_EQ(streams.err.find("letterruns:"), streams.err.size() - message.size());
}

// Where standard output and error are one file, on text, lines leave after each read: the two
// streams alternate read by read, a read's progress lines before its lines. Apart, lines leave
// once a MiB of input has been read, before the read past it, after that MiB's progress lines;
// the progress lines leave after each read from a pipe, whose next read may wait long, and with
// the lines from a file.
TEST_P(stream_reader_test, lines_leave_at_read_borders) {
    const std::string input = make_input(letterruns_test::input_family::text, 13,
                                         2 * stream_reader::held_input_limit + 777);
    struct streams_case {
        bool shared;
        bool file;
    };
    for (const streams_case c : {streams_case{true, false}, streams_case{true, true},
                                 streams_case{false, false}, streams_case{false, true}}) {
        const std::string label = std::string(c.shared ? "one file" : "apart") +
                                  (c.file ? ", input a file" : ", input a pipe");
        const std::size_t lines_span =
            c.shared ? stream_reader::read_size : stream_reader::held_input_limit;
        const std::size_t progress_span =
            c.shared || !c.file ? stream_reader::read_size : stream_reader::held_input_limit;
        const std::vector<model_output> at_lines_borders = model_at_borders(input, lines_span);
        const std::vector<model_output> at_progress_borders =
            model_at_borders(input, progress_span);
        std::string expected;
        for (std::size_t k = 1; k < at_lines_borders.size(); ++k) {
            expected += at_lines_borders[k].err.substr(at_lines_borders[k - 1].err.size()) +
                        at_lines_borders[k].out.substr(at_lines_borders[k - 1].out.size());
        }
        memory_streams streams(input, {});
        streams.shared = c.shared;
        streams.file = c.file;
        std::string held_wrongly;
        streams.on_read = [&](std::size_t consumed) {
            const std::string at = " before the read at offset " + std::to_string(consumed);
            // In one file, a read's lines leave when the next read's are scanned.
            if (!c.shared && streams.out != at_lines_borders[consumed / lines_span].out &&
                held_wrongly.empty()) {
                held_wrongly = "lines of " + std::to_string(streams.out.size()) + " bytes" + at;
            }
            if (streams.err != at_progress_borders[consumed / progress_span].err &&
                held_wrongly.empty()) {
                held_wrongly =
                    "progress lines of " + std::to_string(streams.err.size()) + " bytes" + at;
            }
        };
        EXPECT_EQ(run(streams), exit_success) << label;
        EXPECT_EQ(held_wrongly, "") << label;
        EXPECT_TRUE(streams.both == expected) << label;
    }
}

TEST_P(stream_reader_test, a_terminal_sees_each_chunk_before_the_next_read) {
    const std::string input = make_input(letterruns_test::input_family::text, 11, 200000);
    memory_streams streams(input, random_pieces(11));
    streams.terminal = true;
    // Before every read, everything from the whole chunks read so far is on the terminal.
    std::string missing;
    streams.on_read = [&](std::size_t consumed) {
        const std::size_t whole = consumed - consumed % 511;
        if (streams.out != run_model(input.substr(0, whole)).out && missing.empty()) {
            missing = "lines held back before the read at offset " + std::to_string(consumed);
        }
    };
    EXPECT_EQ(run(streams), exit_success);
    EXPECT_EQ(missing, "");
    EXPECT_EQ(streams.both, letterruns_test::run_model_interleaved(input));
}

INSTANTIATE_TEST_SUITE_P(each_kernel, stream_reader_test,
                         testing::ValuesIn(available_kernels().begin(), available_kernels().end()),
                         [](const auto& info) { return std::string(kernel_name(info.param)); });

}  // namespace
}  // namespace letterruns
