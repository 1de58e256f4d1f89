// Runs never cross a chunk border, so an input cut at multiples of 511 bytes and run part by
// part gives, joined in order, the standard output of the whole: what lets the filter be run
// in parallel or spread over machines. A cut anywhere else does not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/inputs.hpp"
#include "support/process_runner.hpp"
#include "support/test_options.hpp"

namespace letterruns_test {
namespace {

constexpr std::size_t chunk_size = 511;

run_result run_on(const std::vector<std::string>& command, const std::string& input,
                  std::uint64_t piece_seed) {
    run_request request;
    request.command = command;
    request.input = input;
    request.piece_seed = piece_seed;
    return run_process(request);
}

// The program's output for each part, joined.
std::string joined_output(const std::string& input, const std::vector<std::size_t>& cuts,
                          std::uint64_t seed) {
    std::string joined;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t end = i < cuts.size() ? cuts[i] : input.size();
        const run_result part =
            run_on(program_command(), input.substr(start, end - start), seed + i);
        EXPECT_EQ(part.exit_code, 0) << "part from " << start;
        joined += part.out;
        start = end;
    }
    return joined;
}

TEST(scaling_out, parts_cut_at_multiples_of_511_join_to_the_whole_output) {
    std::mt19937_64 random(511);
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        const input_family family = all_families[seed % std::size(all_families)];
        const std::size_t size = 2000 + random() % 60000;
        const std::string input = make_input(family, seed, size);
        const std::size_t whole_chunks = size / chunk_size;
        // Up to four cuts, in order, one of them possibly right after the first chunk.
        std::vector<std::size_t> cuts;
        for (std::size_t chunk = 1; chunk <= whole_chunks && cuts.size() < 4; ++chunk) {
            if (chunk == 1 || random() % (whole_chunks / 4 + 1) == 0) {
                cuts.push_back(chunk * chunk_size);
            }
        }
        const run_result whole = run_on(model_command(), input, seed);
        ASSERT_EQ(whole.exit_code, 0);
        EXPECT_EQ(joined_output(input, cuts, seed), whole.out)
            << family_name(family) << " seed " << seed << ", " << cuts.size() << " cuts";
    }
}

TEST(scaling_out, a_cut_elsewhere_changes_the_output) {
    // A word across offset 1000, which is no multiple of 511, is split in two by the cut there.
    std::string input(2000, ' ');
    input.replace(996, 8, "abcdefgh");
    const run_result whole = run_on(model_command(), input, 1);
    ASSERT_EQ(whole.out, newlines("abcdefgh\n"));
    EXPECT_EQ(joined_output(input, {1000}, 1), newlines("abcd\nefgh\n"));
}

TEST(scaling_out, gnu_parallel_pipepart_cuts_at_exact_offsets) {
    if (!options().runner.empty()) {
        GTEST_SKIP() << "runs native programs only";
    }
    if (std::system("command -v parallel >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "parallel not installed (Debian package parallel)";
    }
    // Over four blocks of 511 * 2048 bytes: five parts.
    const std::string input = make_input(input_family::text, 77, 4 * chunk_size * 2048 + 12345);
    const std::string path = write_temporary_file("pipepart_input", input);
    run_request request;
    request.command = {"/bin/sh",
                       "-c",
                       "exec parallel --will-cite --pipepart -a \"$1\" --recend '' --block "
                       "$((511 * 2048)) -k \"$2\"",
                       "sh",
                       path,
                       options().program};
    request.input_kind = input_mode::path;
    request.input_path = "/dev/null";
    const run_result parts = run_process(request);
    std::remove(path.c_str());
    const run_result whole = run_on(model_command(), input, 3);
    ASSERT_EQ(parts.exit_code, 0) << parts.err;
    EXPECT_EQ(parts.out, whole.out);
}

}  // namespace
}  // namespace letterruns_test
