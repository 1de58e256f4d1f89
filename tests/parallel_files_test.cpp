// Files read by the program's parallel reader against the model fed the same bytes through a
// pipe: sizes around whole jobs and the size where the reader takes over, descriptors that
// stand at odd offsets, one CPU and all of them, and the offset the program leaves behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "support/inputs.hpp"
#include "support/process_runner.hpp"
#include "support/test_options.hpp"

namespace letterruns_test {
namespace {

// How one run is made: all CPUs, or only the first (taskset -c 0).
std::vector<std::string> command_on(bool one_cpu) {
    std::vector<std::string> command = program_command();
    if (one_cpu) {
        command.insert(command.begin(), {"/usr/bin/taskset", "-c", "0"});
    }
    return command;
}

// Sizes from the start offset: around the threshold and around multiples of a job.
std::vector<std::uint64_t> sizes_to_try() {
    const std::uint64_t job = options().job_bytes;
    const std::uint64_t least = std::max(options().min_bytes, 2 * job);
    const std::uint64_t jobs_at_least = (least + job - 1) / job * job;
    return {least - 1,
            least,
            jobs_at_least - 511,
            jobs_at_least,
            jobs_at_least + 1,
            jobs_at_least + job + 510,
            jobs_at_least + 3 * job + 133 * 7};
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class parallel_files : public testing::Test {
protected:
    void SetUp() override {
        if (!options().runner.empty()) {
            GTEST_SKIP() << "files of the parallel reader's size take too long under "
                         << options().runner.front();
        }
    }
};

TEST_F(parallel_files, match_the_model_from_any_offset_with_one_cpu_and_with_all) {
    const bool taskset = access("/usr/bin/taskset", X_OK) == 0;
    std::mt19937_64 random(13);
    std::uint64_t seed = 100;
    const std::vector<std::uint64_t> sizes = sizes_to_try();
    const std::uint64_t starts[] = {0, 1, 510, 511, 512, 1 + random() % 100000};
    const std::string output_path = write_temporary_file("parallel_output", "");
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // Every size with two offsets, so that each offset meets several sizes.
        for (const std::uint64_t start : {starts[i % 6], starts[(i + 3) % 6]}) {
            const auto family = all_families[seed % std::size(all_families)];
            const std::string bytes = make_input(family, ++seed, start + sizes[i]);
            const std::string path =
                write_temporary_file("parallel_" + std::to_string(seed), bytes);
            run_request model;
            model.command = model_command();
            model.input = bytes.substr(start);
            model.piece_seed = seed;
            const run_result expected = run_process(model);
            ASSERT_EQ(expected.exit_code, 0);
            for (const bool one_cpu : {false, true}) {
                if (one_cpu && !taskset) {
                    continue;
                }
                // Standard output a file: a pipe there takes the one-thread path.
                run_request request;
                request.command = command_on(one_cpu);
                request.input_kind = input_mode::path;
                request.input_path = path;
                request.input_offset = start;
                request.output_kind = output_mode::path;
                request.output_path = output_path;
                run_result got = run_process(request);
                got.out = read_file(output_path);
                const std::string label = std::string(family_name(family)) + " size " +
                                          std::to_string(sizes[i]) + " from offset " +
                                          std::to_string(start) + (one_cpu ? ", one CPU" : "");
                ASSERT_EQ(got.exit_code, 0) << label << ": " << got.err;
                ASSERT_EQ(got.err, expected.err) << label;
                ASSERT_TRUE(got.out == expected.out) << label;
            }
            std::remove(path.c_str());
        }
    }
    std::remove(output_path.c_str());
}

// `{ letterruns; cat; } < file`: the program leaves the offset at the end, as one thread does.
TEST_F(parallel_files, leave_the_offset_at_the_end) {
    const std::uint64_t size = sizes_to_try()[3] + 777;
    const std::string bytes = make_input(input_family::text, 5, size);
    const std::string path = write_temporary_file("parallel_offset", bytes);
    run_request request;
    request.command = {"/bin/sh", "-c", "\"$0\" > /dev/null && exec cat", options().program};
    // The program's standard output is /dev/null, not a pipe: it reads in parallel.
    request.input_kind = input_mode::path;
    request.input_path = path;
    request.input_offset = 1000;
    const run_result got = run_process(request);
    std::remove(path.c_str());
    EXPECT_EQ(got.exit_code, 0) << got.err;
    EXPECT_EQ(got.out.size(), 0u) << "cat found bytes the program had not read";
}

}  // namespace
}  // namespace letterruns_test
