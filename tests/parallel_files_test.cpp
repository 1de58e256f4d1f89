// Files read by the program's parallel reader against the model fed the same bytes through a
// pipe: sizes around whole parts and the size where the reader takes over, descriptors that
// stand at odd offsets, one CPU and all of them, and the offset the program leaves behind.
// The tests of parallel_files_anywhere run under Wine too, on the Windows builds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "support/inputs.hpp"
#include "support/memory_cgroup.hpp"
#include "support/model_in_memory.hpp"
#include "support/prepared_run.hpp"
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

// Sizes from the start offset: around the threshold and around multiples of a part.
std::vector<std::uint64_t> sizes_to_try() {
    const std::uint64_t part = options().part_bytes;
    const std::uint64_t least = std::max(options().min_bytes, 2 * part);
    const std::uint64_t parts_at_least = (least + part - 1) / part * part;
    return {least - 1,
            least,
            parts_at_least - 511,
            parts_at_least,
            parts_at_least + 1,
            parts_at_least + part + 510,
            parts_at_least + 3 * part + 133 * 7};
}

// The program's output to a file, with the script's own standard output after it: what `cat`
// finds there shows where the program left the offset of the shared descriptor.
struct file_run {
    run_result script;
    std::string program_out;
};

file_run run_script(const std::string& script, const std::vector<std::string>& arguments,
                    const std::string& input_path, std::uint64_t start) {
    const std::string output_path = write_temporary_file("parallel_script_output", "");
    run_request request;
    request.command = {"/bin/sh", "-c", script, output_path};
    request.command.insert(request.command.end(), arguments.begin(), arguments.end());
    request.input_kind = input_mode::path;
    request.input_path = input_path;
    request.input_offset = start;
    file_run got{run_process(request), read_file(output_path)};
    std::remove(output_path.c_str());
    return got;
}

// The program's run was the model's, status 0, and left the offset at the end: `cat` after it
// found nothing.
void expect_exact_to_the_end(const file_run& got, const run_result& expected,
                             const std::string& label) {
    EXPECT_EQ(got.script.exit_code, 0) << label << ": " << got.script.err;
    EXPECT_EQ(got.script.err, expected.err) << label;
    EXPECT_TRUE(got.program_out == expected.out) << label;
    EXPECT_EQ(got.script.out.size(), 0u) << label << ": the offset is not at the end";
}

// The model's output for `bytes` from `start`.
run_result model_of(const std::string& bytes, std::uint64_t start) {
    run_request model;
    model.command = model_command();
    model.input = bytes.substr(start);
    return run_program(model);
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

// Machines with more CPUs than this one, with the real thread lifetimes: 6 to 64 workers, each
// under the usual 8 MiB stack limit, a large one and none. Threads that get their stacks from
// the C library break there: glibc caches the stacks of ended threads and unmaps some at a
// join once the cache passes 40 MiB, which the confined process may not do.
TEST_F(parallel_files, many_workers_under_any_stack_limit_match_the_model) {
    if (options().set_workers_program.empty()) {
        GTEST_SKIP() << "needs --set-workers-program";
    }
    rlimit stack{};
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
    std::vector<std::string> limits = {"unlimited", "8192", "65536"};
    if (stack.rlim_max != RLIM_INFINITY) {
        limits.erase(limits.begin());
        std::erase_if(limits, [&](const std::string& kib) {
            return std::stoull(kib) * 1024 > stack.rlim_max;
        });
    }
    const struct {
        unsigned workers;
        std::uint64_t part_chunks;
    } cases[] = {{6, 4096}, {8, 4096}, {16, 64}, {64, 64}};
    const std::uint64_t start = 1000;
    for (const auto& one : cases) {
        // Two parts a worker and a tail.
        const std::uint64_t size = 2 * one.workers * one.part_chunks * 511 + 133 * 5;
        const std::string bytes = make_input(input_family::text, one.workers, start + size);
        const std::string path = write_temporary_file("many_workers", bytes);
        const run_result expected = model_of(bytes, start);
        for (const std::string& limit : limits) {
            const file_run got =
                run_script("ulimit -s \"$1\" && \"$2\" \"$3\" \"$4\" > \"$0\" && exec cat",
                           {limit, options().set_workers_program, std::to_string(one.workers),
                            std::to_string(one.part_chunks)},
                           path, start);
            const std::string label = std::to_string(one.workers) + " workers, ulimit -s " + limit;
            expect_exact_to_the_end(got, expected, label);
        }
        std::remove(path.c_str());
    }
}

// Too little memory for the workers' buffers, or for a thread: one thread reads it all,
// exactly and without a word, as it does from far less memory than this.
TEST_F(parallel_files, memory_limits_fall_back_to_one_thread) {
    if (options().sanitized || options().set_workers_program.empty()) {
        GTEST_SKIP()
            << "sanitizers reserve terabytes of address space; needs the set-workers build";
    }
    const std::uint64_t start = 511;
    const std::uint64_t size = options().min_bytes + 3 * options().part_bytes + 1;
    const std::string bytes = make_input(input_family::random_bytes, 17, start + size);
    const std::string path = write_temporary_file("memory_limits", bytes);
    const run_result expected = model_of(bytes, start);
    for (int mib = 8; mib <= 64; mib += 8) {
        // The program as it chooses on this machine, and with 8 workers whatever the CPUs.
        for (const std::string& workers : {std::string(), std::string("8")}) {
            const std::string& program =
                workers.empty() ? options().program : options().set_workers_program;
            const file_run got =
                run_script("ulimit -v \"$1\" && \"$2\" ${3:+\"$3\" 4096} > \"$0\" && exec cat",
                           {std::to_string(mib * 1024), program, workers}, path, start);
            const std::string label = "ulimit -v " + std::to_string(mib * 1024) + " KiB" +
                                      (workers.empty() ? "" : ", 8 workers");
            expect_exact_to_the_end(got, expected, label);
        }
    }
    std::remove(path.c_str());
}

// A write that fails stops the workers with one thread's standard error, byte for byte; the offset
// is left after the part whose lines could not be written, as one thread leaves it after its
// read, so that what follows reads on from there.
TEST_F(parallel_files, failed_write_leaves_the_offset_after_the_failed_part) {
    if (options().set_workers_program.empty()) {
        GTEST_SKIP() << "needs --set-workers-program";
    }
    const std::uint64_t start = 1;
    const std::uint64_t part = 4096 * 511;
    const std::uint64_t size = 16 * part + 777;
    const std::string bytes = make_input(input_family::text, 23, start + size);
    const std::string path = write_temporary_file("failed_write", bytes);
    const run_result expected = model_of(bytes, start);
    const struct {
        const char* name;
        const char* redirection;
        bool first_part;  // the very first write fails
    } cases[] = {
        {"full device", "> /dev/full", true},
        {"closed output", ">&-", true},
        {"file size limit", "> \"$0\"", false},
    };
    for (const auto& one : cases) {
        const std::string script = std::string("ulimit -f 4096; \"$1\" 8 4096 ") + one.redirection +
                                   "; status=$?; cat; exit $status";
        const file_run got = run_script(script, {options().set_workers_program}, path, start);
        std::string one_thread_script = script;
        one_thread_script.replace(one_thread_script.find(" 8 4096 "), 8, " 0 4096 ");
        const file_run one_thread =
            run_script(one_thread_script, {options().set_workers_program}, path, start);
        EXPECT_EQ(one_thread.script.exit_code, 1) << one.name;
        EXPECT_NE(one_thread.script.err.find("letterruns: write error: "), std::string::npos)
            << one.name;
        EXPECT_EQ(got.script.exit_code, 1) << one.name;
        EXPECT_EQ(got.script.err, one_thread.script.err) << one.name;
        EXPECT_TRUE(expected.out.starts_with(got.program_out)) << one.name;
        // What cat read on is the input from a part's border past the start.
        const std::uint64_t rest = got.script.out.size();
        ASSERT_LT(rest, size) << one.name << ": the offset was left at the start";
        EXPECT_EQ((size - rest) % part, 0u) << one.name;
        EXPECT_TRUE(got.script.out == bytes.substr(bytes.size() - rest)) << one.name;
        if (one.first_part) {
            EXPECT_EQ(size - rest, part) << one.name;
        }
    }
    std::remove(path.c_str());
}

// Killed by a signal (here SIGPIPE, its reader gone), the program leaves the offset where its
// reads left it: one thread after its last read, not past the end; the parallel reader, which
// moves the offset only as it ends, where the program found it.
TEST_F(parallel_files, a_killing_signal_leaves_the_offset_where_the_reads_left_it) {
    if (options().set_workers_program.empty()) {
        GTEST_SKIP() << "needs --set-workers-program";
    }
    const std::uint64_t start = 5;
    const std::uint64_t size = 8 * 4096 * 511 + 99;
    const std::string bytes = make_input(input_family::letters_only, 43, start + size);
    const std::string path = write_temporary_file("killed", bytes);
    for (const std::string workers : {"0", "8"}) {
        // The program's lines go to a reader that takes one byte and leaves.
        const file_run got = run_script("\"$1\" \"$2\" 4096 | head -c 1 > \"$0\"; exec cat",
                                        {options().set_workers_program, workers}, path, start);
        const std::uint64_t rest = got.script.out.size();
        const std::string label = workers + " workers";
        EXPECT_EQ(got.program_out.size(), 1u) << label;
        EXPECT_TRUE(got.script.out == bytes.substr(bytes.size() - rest)) << label;
        if (workers == "0") {
            EXPECT_LT(rest, size) << label << ": the offset was left at the start";
        } else {
            EXPECT_EQ(rest, size) << label << ": the offset moved";
        }
    }
    std::remove(path.c_str());
}

// Why a child made ready by `prepare` cannot run `program`, or "" when it can.
std::string why_prepared_cannot_run(const std::string& program,
                                    const std::function<bool()>& prepare) {
    const pid_t child = fork();
    if (child == 0) {
        if (!prepare()) {
            _exit(1);
        }
        _exit(access(program.c_str(), X_OK) == 0 ? 0 : 2);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return "the check's child did not run";
    }
    switch (WEXITSTATUS(status)) {
        case 0:
            return "";
        case 1:
            return "this machine refuses a change of user with a process limit (a container?)";
        default:
            return "a user of its own cannot run " + program + " (a temporary folder closed to " +
                   "other users, or mounted noexec)";
    }
}

// A thread that cannot start part-way (a user's process limit counts threads) leaves one
// thread to read, exactly, and no more memory behind it than a one-thread run's: the workers'
// buffers are populated only once all their threads have started, and given back otherwise.
// Root is not held to the limit: the child becomes a user of its own first.
TEST_F(parallel_files, a_thread_that_cannot_start_costs_no_memory) {
    if (options().set_workers_program.empty() || options().sanitized || geteuid() != 0) {
        GTEST_SKIP() << "needs the set-workers build unsanitized (the sanitizers take memory of "
                        "their own for each thread), and root to run as a user of its own";
    }
    const std::uint64_t start = 3;
    const std::uint64_t size = 4 * 4096 * 511 + 133;
    const std::string bytes = make_input(input_family::text, 31, start + size);
    const std::string path = write_temporary_file("thread_limit", bytes);
    const run_result expected = model_of(bytes, start);
    // A user no one else is, so that its process count is this run's alone.
    const uid_t user = 3000000000u + static_cast<uid_t>(getpid());
    const auto as_user_with_processes = [user](rlim_t processes) {
        return [user, processes] {
            const rlimit limit{processes, processes};
            return setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0 &&
                   setrlimit(RLIMIT_NPROC, &limit) == 0;
        };
    };
    // A copy in the temporary folder: the build's own folder may be closed to other users.
    const std::string program =
        write_temporary_file("set_workers", read_file(options().set_workers_program));
    const std::string refusal =
        chmod(program.c_str(), 0755) == 0
            ? why_prepared_cannot_run(program, as_user_with_processes(1))
            : "cannot make " + program + " executable: " + std::strerror(errno);
    if (!refusal.empty()) {
        std::remove(program.c_str());
        std::remove(path.c_str());
        GTEST_SKIP() << refusal;
    }
    const prepared_run one_thread =
        run_prepared({program, "0"}, path, start, as_user_with_processes(1));
    ASSERT_EQ(one_thread.exit_code, 0) << one_thread.err;
    // The process and no thread; the process and three of the seven threads.
    for (const rlim_t processes : {1, 4}) {
        const prepared_run got =
            run_prepared({program, "8", "4096"}, path, start, as_user_with_processes(processes));
        const std::string label = "RLIMIT_NPROC " + std::to_string(processes);
        EXPECT_EQ(got.exit_code, 0) << label << ": " << got.err;
        EXPECT_EQ(got.err, expected.err) << label;
        EXPECT_TRUE(got.out == expected.out) << label;
        // The threads that did start touched a page or two of their stacks. The code each run
        // happened to touch is left out.
        EXPECT_LE(got.peak_beyond_files_kib(), one_thread.peak_beyond_files_kib() + 64)
            << label << ": one thread alone peaked at " << one_thread.peak_beyond_files_kib()
            << " KiB beyond files";
    }
    std::remove(program.c_str());
    std::remove(path.c_str());
}

// A memory cgroup's limit is no error a call returns: memory faulted in past it, even by
// MADV_POPULATE_WRITE, brings the OOM killer. The program sizes its buffers against the room
// left in its cgroup, and where they do not fit, one thread reads it all, exactly.
TEST_F(parallel_files, a_memory_cgroup_limit_leaves_one_thread_to_read) {
    if (options().set_workers_program.empty() || options().sanitized) {
        GTEST_SKIP() << "needs the set-workers build, unsanitized";
    }
    const std::uint64_t start = 7;
    const std::uint64_t size = 8 * 4096 * 511 + 1234;
    const std::string bytes = make_input(input_family::random_bytes, 41, start + size);
    const std::string path = write_temporary_file("cgroup_limit", bytes);
    const run_result expected = model_of(bytes, start);
    // Below 8 workers' buffers (22 MiB), and above them but without as much again to spare.
    for (const std::uint64_t mib : {4, 12, 32}) {
        memory_cgroup group(mib << 20);
        if (group.folder.empty()) {
            std::remove(path.c_str());
            GTEST_SKIP() << group.reason;
        }
        const prepared_run got = run_prepared({options().set_workers_program, "8", "4096"}, path,
                                              start, [&group] { return group.enter(); });
        const std::string label = "memory limit " + std::to_string(mib) + " MiB";
        EXPECT_EQ(got.exit_code, 0) << label << ": signal " << got.signal << ", " << got.err;
        EXPECT_EQ(got.err, expected.err) << label;
        EXPECT_TRUE(got.out == expected.out) << label;
    }
    std::remove(path.c_str());
}

// The set-workers build with `workers` workers and parts of `part_chunks` chunks.
std::vector<std::string> set_workers_command(unsigned workers, std::uint64_t part_chunks) {
    std::vector<std::string> command = options().runner;
    command.insert(command.end(), {options().set_workers_program, std::to_string(workers),
                                   std::to_string(part_chunks)});
    return command;
}

// `command` with its standard output in `output`, then what is left of the standard input it
// shared, read on by another program to its end: the run's standard output; its status is the
// command's. Under Wine that
// other program is a Windows one that shares the very handle (tests/windows/run_then_read.cpp).
std::vector<std::string> then_read(const std::string& output, std::vector<std::string> command) {
    if (options().runner.empty()) {
        command.insert(command.begin(),
                       {"/bin/sh", "-c", "\"$@\" > \"$0\"; status=$?; cat; exit $status", output});
        return command;
    }
    std::vector<std::string> wrapped = options().runner;
    wrapped.insert(wrapped.end(), {options().then_read_program, output});
    wrapped.insert(wrapped.end(), command.begin() + std::ssize(options().runner), command.end());
    return wrapped;
}

std::string null_device() {
    return options().runner.empty() ? "/dev/null" : "NUL";
}

class parallel_files_anywhere : public testing::Test {
protected:
    void SetUp() override {
        if (options().set_workers_program.empty()) {
            GTEST_SKIP() << "needs --set-workers-program";
        }
        if (!options().runner.empty() && options().then_read_program.empty()) {
            GTEST_SKIP() << "needs --then-read-program under " << options().runner.front();
        }
    }
};

// Below one part, one, several with odd tails, more parts than workers and fewer: each from an
// offset of its own, with the worker counts of machines from 2 to 64 CPUs.
TEST_F(parallel_files_anywhere, forced_worker_counts_match_the_model_on_every_size_class) {
    const struct {
        std::uint64_t part_chunks;
        std::uint64_t size;
    } cases[] = {
        {3, 0},
        {3, 1000},
        {3, 1532},
        {3, 1533},
        {3, 1534},
        {3, 3576},
        {3, 5 * 1533 + 931},
        {3, 130 * 1533 + 1},
        {4096, 3 * 4096 * 511 + 777},
    };
    const std::uint64_t starts[] = {0, 511, 1000};
    const std::string output_path = write_temporary_file("workers_output", "");
    std::uint64_t seed = 40;
    for (const auto& one : cases) {
        const std::uint64_t start = starts[seed % std::size(starts)];
        const auto family = all_families[seed % std::size(all_families)];
        const std::string bytes = make_input(family, ++seed, start + one.size);
        const std::string path = write_temporary_file("workers_" + std::to_string(seed), bytes);
        const run_result expected = model_of(bytes, start);
        ASSERT_EQ(expected.exit_code, 0) << expected.err;
        for (const unsigned workers : {2u, 6u, 16u, 64u}) {
            run_request request;
            request.command = set_workers_command(workers, one.part_chunks);
            request.input_kind = input_mode::path;
            request.input_path = path;
            request.input_offset = start;
            request.output_kind = output_mode::path;
            request.output_path = output_path;
            run_result got = run_program(request);
            got.out = read_file(output_path);
            const std::string label = std::string(family_name(family)) + " size " +
                                      std::to_string(one.size) + " from " + std::to_string(start) +
                                      ", parts of " + std::to_string(one.part_chunks) +
                                      " chunks, " + std::to_string(workers) + " workers";
            ASSERT_EQ(got.exit_code, 0) << label << ": " << got.err;
            ASSERT_EQ(got.err, expected.err) << label;
            ASSERT_TRUE(got.out == expected.out) << label;
        }
        std::remove(path.c_str());
    }
    std::remove(output_path.c_str());
}

// Standard output a file, the null device or a pipe; for the first two, the next program that
// reads the same standard input finds nothing left.
TEST_F(parallel_files_anywhere, any_output_and_the_position_left_at_the_end) {
    const std::uint64_t start = 1000;
    const std::string bytes = make_input(input_family::text, 31, start + 40 * 1533 + 777);
    const std::string path = write_temporary_file("outputs", bytes);
    const run_result expected = model_of(bytes, start);
    const std::string output_path = write_temporary_file("outputs_output", "");
    run_request request;
    request.input_kind = input_mode::path;
    request.input_path = path;
    request.input_offset = start;
    for (const std::string& output : {output_path, null_device()}) {
        request.command = then_read(output, set_workers_command(6, 3));
        const run_result got = run_program(request);
        EXPECT_EQ(got.exit_code, 0) << output << ": " << got.err;
        EXPECT_EQ(got.err, expected.err) << output;
        EXPECT_EQ(got.out.size(), 0u) << output << ": the next program found bytes already read";
        if (output == output_path) {
            EXPECT_TRUE(read_file(output_path) == expected.out);
        }
    }
    request.command = set_workers_command(6, 3);
    const run_result piped = run_program(request);
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(piped.err, expected.err);
    EXPECT_TRUE(piped.out == expected.out);
    std::remove(path.c_str());
    std::remove(output_path.c_str());
}

// The program itself, past the size where it takes several threads, with its real parts.
TEST_F(parallel_files_anywhere, the_program_past_its_threshold_leaves_the_position_at_the_end) {
    const std::uint64_t start = 1;
    const std::uint64_t size = options().min_bytes + 3 * options().part_bytes + 133 * 5 + 1;
    const std::string bytes = make_input(input_family::random_bytes, 37, start + size);
    const std::string path = write_temporary_file("threshold", bytes);
    const std::string output_path = write_temporary_file("threshold_output", "");
    // The model in this process: under Wine its program takes half a minute over this size.
    const model_output expected = run_model(bytes.substr(start));
    run_request request;
    request.command = then_read(output_path, program_command());
    request.input_kind = input_mode::path;
    request.input_path = path;
    request.input_offset = start;
    const run_result got = run_program(request);
    EXPECT_EQ(got.exit_code, 0) << got.err;
    EXPECT_EQ(got.err, newlines(expected.err));
    EXPECT_TRUE(read_file(output_path) == newlines(expected.out));
    EXPECT_EQ(got.out.size(), 0u) << "the next program found bytes already read";
    std::remove(path.c_str());
    std::remove(output_path.c_str());
}

// Cut to a fraction of its size once the first lines are out: the parts planned past the new end
// read short, and what the program writes is the model's output for the file as some read of it
// found it: up to the new end, or up to a part's end that was read before the cut, or whole when
// the cut came too late. The program's last progress line says which; the model decides.
TEST_F(parallel_files_anywhere, a_file_that_shrinks_while_read_is_read_as_it_was_found) {
    const std::uint64_t part = options().part_bytes;
    const std::uint64_t size = options().min_bytes + 8 * part + 133 * 3;
    const std::uint64_t cut = options().min_bytes / 3 + 333;
    const std::string bytes = make_input(input_family::random_bytes, 43, size);
    const std::string output_path = write_temporary_file("shrink_output", "");
    const std::string error_path = write_temporary_file("shrink_error", "");
    bool cut_while_read = false;
    for (int attempt = 0; attempt < 3 && !cut_while_read; ++attempt) {
        const std::string path = write_temporary_file("shrink", bytes);
        const int input = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const int output = open(output_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        const int error = open(error_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_TRUE(input >= 0 && output >= 0 && error >= 0);
        live_process program = start_process(program_command(), output, error, input);
        close(input);
        close(output);
        close(error);
        struct stat written {};
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (stat(output_path.c_str(), &written) == 0 && written.st_size == 0 &&
               std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(cut)), 0);
        const int status = program.finish();
        std::remove(path.c_str());
        const std::string err = read_file(error_path);
        ASSERT_EQ(status, 0) << err;

        // The last progress line: whole chunks of 511 bytes reach a multiple of 133 every 19
        // chunks, so the bytes read are at least that and less than 20 chunks more.
        const std::size_t last = err.rfind("\n", err.size() - 2);
        const std::uint64_t progress =
            err.empty() ? 0 : std::stoull(err.substr(last == std::string::npos ? 0 : last + 1));
        std::vector<std::uint64_t> lengths = {cut, size};
        for (std::uint64_t end = part; end < size; end += part) {
            if (end > cut) {
                lengths.push_back(end);
            }
        }
        std::erase_if(lengths, [&](std::uint64_t length) {
            return length < progress || length >= progress + 20 * 511;
        });
        ASSERT_EQ(lengths.size(), 1u) << "no length read fits the last progress line " << progress;
        cut_while_read = lengths.front() < size;
        const model_output expected = run_model(bytes.substr(0, lengths.front()));
        EXPECT_EQ(err, newlines(expected.err)) << lengths.front() << " bytes read";
        EXPECT_TRUE(read_file(output_path) == newlines(expected.out)) << lengths.front();
    }
    EXPECT_TRUE(cut_while_read) << "each of three runs ended before the file was cut";
    std::remove(output_path.c_str());
    std::remove(error_path.c_str());
}

// A failed write leaves one thread's standard error, byte for byte, and status 1; when the first
// part's lines fail, the next program reads on after that part, where the workers stopped.
TEST_F(parallel_files_anywhere, a_failed_write_leaves_one_threads_standard_error) {
    const std::uint64_t part = 4096 * 511;
    const std::string bytes = make_input(input_family::text, 47, 8 * part + 777);
    const std::string path = write_temporary_file("write_failure", bytes);
    for (const output_mode output : {output_mode::path, output_mode::broken_pipe}) {
        const char* name = output == output_mode::path ? "a full device" : "a pipe without reader";
        run_request request;
        request.input_kind = input_mode::path;
        request.input_path = path;
        request.output_kind = output;
        request.output_path = "/dev/full";
        request.ignore_sigpipe = true;
        request.command = set_workers_command(0, 4096);  // the same file, one thread
        const run_result one_thread = run_program(request);
        EXPECT_EQ(one_thread.exit_code, 1) << name;
        EXPECT_NE(one_thread.err.find("letterruns: write error: "), std::string::npos)
            << name << ": " << one_thread.err;

        request.command = set_workers_command(6, 4096);
        if (output == output_mode::path) {
            request.output_kind = output_mode::capture;
            request.command = then_read("/dev/full", request.command);
        }
        const run_result workers = run_program(request);
        EXPECT_EQ(workers.exit_code, 1) << name;
        EXPECT_EQ(workers.err, one_thread.err) << name;
        if (output == output_mode::path) {
            EXPECT_TRUE(workers.out == bytes.substr(part))
                << "read on after " << bytes.size() - workers.out.size() << " bytes";
        }
    }
    std::remove(path.c_str());
}

// On Windows each worker reads through a handle of its own; where KERNEL32.dll has no ReOpenFile
// (Windows XP) they share standard input's handle, and where it has no SRW lock or condition
// variable one thread reads. The lookups are made to fail here as they fail there: each way
// writes the model's output and leaves the position at the end.
TEST_F(parallel_files_anywhere, readers_with_and_without_the_newer_windows_calls) {
    if (options().runner.empty()) {
        GTEST_SKIP() << "Windows' own: KERNEL32.dll's calls";
    }
    const std::uint64_t start = 1000;
    const std::string bytes = make_input(input_family::text, 53, start + 40 * 1533 + 777);
    const std::string path = write_temporary_file("windows_calls", bytes);
    const run_result expected = model_of(bytes, start);
    const std::string output_path = write_temporary_file("windows_calls_output", "");
    const struct {
        const char* missing;
        const char* readers;
    } cases[] = {
        {"none", nullptr},
        {"reopen", "readers 6, own handles 0\r\n"},
        {"threads", "readers 0, own handles 0\r\n"},
        {"threads,reopen", "readers 0, own handles 0\r\n"},
    };
    for (const auto& one : cases) {
        std::vector<std::string> command = set_workers_command(6, 3);
        command.push_back(one.missing);
        run_request request;
        request.input_kind = input_mode::path;
        request.input_path = path;
        request.input_offset = start;
        request.command = then_read(output_path, command);
        const run_result got = run_program(request);
        EXPECT_EQ(got.exit_code, 0) << one.missing << ": " << got.err;
        ASSERT_TRUE(got.err.starts_with(expected.err)) << one.missing << ": " << got.err;
        const std::string readers = got.err.substr(expected.err.size());
        if (one.readers == nullptr) {
            // Under Wine 8, ReOpenFile refused the standard input these tests give (why was not
            // traced); on Windows each worker gets a handle. Either way the workers read.
            EXPECT_TRUE(readers.starts_with("readers 6, own handles ")) << readers;
            std::cout << "readers and handles with every call found: " << readers;
        } else {
            EXPECT_EQ(readers, one.readers) << one.missing;
        }
        EXPECT_TRUE(read_file(output_path) == expected.out) << one.missing;
        EXPECT_EQ(got.out.size(), 0u) << one.missing << ": the position is not at the end";
    }
    std::remove(path.c_str());
    std::remove(output_path.c_str());
}

}  // namespace
}  // namespace letterruns_test
