// The program against the step-by-step model, byte for byte on both streams and on the exit
// status, over seeded inputs from files and through pipes fed in random pieces.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/inputs.hpp"
#include "support/process_runner.hpp"
#include "support/test_options.hpp"

namespace letterruns_test {
namespace {

std::size_t input_size(std::uint64_t seed) {
    // Every 40th input is several MiB; the rest are chosen around the chunk and progress cycles.
    if (seed % 40 == 39) {
        return (3u << 20) + seed * 4099 % 1000003;
    }
    return pick_size(seed, 300000);
}

TEST(differential, program_matches_model_from_files_and_pipes) {
    const int seeds = options().seeds;
    for (int s = 0; s < seeds; ++s) {
        const auto seed = static_cast<std::uint64_t>(s);
        const input_family family = all_families[seed % std::size(all_families)];
        const std::string input = make_input(family, seed, input_size(seed));
        const std::string path =
            write_temporary_file("differential_" + std::to_string(seed), input);

        // The model reads through a pipe, so that only the program opens the file: under Wine a
        // program has been seen, about once in 500 runs, to find at its end a file that another
        // program had just read to its end.
        run_request through_pipe;
        through_pipe.input = input;
        through_pipe.piece_seed = seed;
        through_pipe.command = model_command();
        const run_result expected = run_program(through_pipe);
        through_pipe.command = program_command();
        through_pipe.piece_seed = seed + 1;
        const run_result pipe_result = run_program(through_pipe);

        run_request from_file;
        from_file.input_kind = input_mode::path;
        from_file.input_path = path;
        from_file.command = program_command();
        const run_result file_result = run_program(from_file);
        std::remove(path.c_str());

        const std::string label = std::string(family_name(family)) + " seed " +
                                  std::to_string(seed) + " size " + std::to_string(input.size());
        ASSERT_EQ(expected.exit_code, 0)
            << label << ", the model's standard error: " << expected.err;
        for (const run_result* result : {&file_result, &pipe_result}) {
            const char* how = result == &file_result ? " from a file" : " through a pipe";
            // Status and standard error first: when they differ they say why the output does.
            ASSERT_EQ(result->exit_code, expected.exit_code)
                << label << how << ", standard error: " << result->err;
            ASSERT_EQ(result->err, expected.err) << label << how;
            ASSERT_EQ(result->out, expected.out) << label << how;
        }
    }
}

// Past 4 GiB the byte total wraps; the progress lines must follow it exactly as the model's do.
TEST(long_stream, progress_lines_follow_the_total_across_its_wrap) {
    if (!options().long_tests) {
        GTEST_SKIP() << "a long test: run with --long";
    }
    run_request request;
    request.input_kind = input_mode::zeros;
    request.zero_bytes = (std::uint64_t{1} << 32) + 3 * 511 + 17;
    request.piece_seed = 4;
    request.command = model_command();
    const run_result expected = run_process(request);
    request.command = program_command();
    const run_result result = run_process(request);
    ASSERT_EQ(expected.exit_code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.exit_code, 0);
    // Compare the tails, where the wrap is, before the whole, to keep a failure readable.
    const std::size_t tail = std::min<std::size_t>(expected.err.size(), 2000);
    EXPECT_EQ(result.err.substr(result.err.size() - std::min(result.err.size(), tail)),
              expected.err.substr(expected.err.size() - tail));
    EXPECT_TRUE(result.err == expected.err);
}

}  // namespace
}  // namespace letterruns_test
