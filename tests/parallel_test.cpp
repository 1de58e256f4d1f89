// The parallel reader in process, against the stream reader on the same file: every size and
// starting offset, any number of workers, a file that grew or shrank after its size was taken,
// read and write failures. A file in memory stands for standard input read both ways.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "reader/filter.hpp"
#include "reader/parallel_reader.hpp"
#include "reader/stream_reader.hpp"
#include "support/inputs.hpp"
#include "support/model_in_memory.hpp"

namespace letterruns {
namespace {

using letterruns_test::make_input;
using letterruns_test::run_model;

// A file's bytes with a descriptor offset: ordinary reads move it, positioned reads do not.
// Reads that reach `fail_at` stop there, and a read that starts there fails, as a disk with a
// bad sector behaves.
class memory_file final : public stream_io, public positioned_input {
public:
    explicit memory_file(std::string bytes) : bytes_(std::move(bytes)) {}

    read_result read_at(unsigned, std::uint8_t* buffer, std::size_t size,
                        std::uint64_t offset) override {
        return copy(buffer, size, offset);
    }
    int seek(std::uint64_t offset) override {
        position = offset;
        return 0;
    }
    read_result read_input(std::uint8_t* buffer, std::size_t capacity) override {
        const read_result got = copy(buffer, capacity, position);
        position += got.count;
        return got;
    }
    int write_output(const std::uint8_t* data, std::size_t size) override {
        if (out.size() + size > fail_write_after) {
            return ENOSPC;
        }
        out.append(reinterpret_cast<const char*>(data), size);
        return 0;
    }
    void write_diagnostic(const char* data, std::size_t size) override { err.append(data, size); }
    bool output_is_terminal() override { return false; }
    bool output_shares_diagnostics() override { return shared; }
    bool input_is_file() override { return true; }

    std::uint64_t position = 0;
    std::uint64_t fail_at = UINT64_MAX;
    std::size_t fail_write_after = std::string::npos;
    bool shared = false;  // standard output and error one file: one thread writes after each read
    std::string out;
    std::string err;

private:
    read_result copy(std::uint8_t* buffer, std::size_t size, std::uint64_t offset) {
        if (offset >= fail_at) {
            return {0, EIO};
        }
        if (offset >= bytes_.size()) {
            return {0, 0};
        }
        const std::uint64_t end = std::min<std::uint64_t>({offset + size, bytes_.size(), fail_at});
        const auto count = static_cast<std::size_t>(end - offset);
        std::memcpy(buffer, bytes_.data() + offset, count);
        return {count, 0};
    }

    std::string bytes_;
};

struct outcome {
    int status;
    std::string out;
    std::string err;
    std::uint64_t position;
};

// The file from `start`, whose size was taken as `size_seen` bytes, with `workers` workers.
outcome run_parallel(memory_file& file, std::uint64_t start, std::uint64_t size_seen,
                     unsigned workers, std::size_t part_chunks) {
    file.position = start;
    file.start = start;
    file.size = size_seen;
    parallel_settings settings;
    settings.part_chunks = part_chunks;
    settings.slice_chunks = 2;  // parts read and scanned in slices, the last one shorter
    auto parallel = std::make_unique<parallel_reader>(workers, settings);
    EXPECT_TRUE(parallel->ready());
    auto tail = std::make_unique<stream_reader>();
    const int status = parallel->run(file, file, kernel_functions(best_kernel()), *tail);
    return {status, file.out, file.err, file.position};
}

// The one-thread path on the same file from `start`.
outcome run_stream(memory_file& file, std::uint64_t start) {
    file.position = start;
    auto reader = std::make_unique<stream_reader>();
    const int status = reader->run(file, kernel_functions(best_kernel()));
    return {status, file.out, file.err, file.position};
}

void expect_same(const outcome& got, const outcome& expected, const std::string& label) {
    EXPECT_EQ(got.status, expected.status) << label;
    EXPECT_EQ(got.err, expected.err) << label;
    EXPECT_EQ(got.out, expected.out) << label;
    EXPECT_EQ(got.position, expected.position) << label;
}

TEST(parallel_reader, writes_what_one_thread_writes_for_every_size_offset_and_worker_count) {
    constexpr std::size_t part_chunks = 3;
    constexpr std::size_t part = part_chunks * 511;
    const std::uint64_t starts[] = {0, 1, 510, 511, 512, 4000};
    const std::size_t sizes[] = {0,
                                 1,
                                 part - 1,
                                 part,
                                 part + 1,
                                 2 * part,
                                 3 * part + 510,
                                 7 * part,
                                 19 * 511 * 3 + 133,
                                 40 * part + 7};
    std::uint64_t seed = 0;
    for (const std::uint64_t start : starts) {
        for (const std::size_t size : sizes) {
            const auto family = letterruns_test::all_families[seed % 5];
            const std::string bytes = make_input(family, ++seed, start + size);
            const std::string label = "start " + std::to_string(start) + " size " +
                                      std::to_string(size) + " seed " + std::to_string(seed);
            const letterruns_test::model_output model = run_model(bytes.substr(start));
            for (unsigned workers : {1u, 2u, 3u, 5u}) {
                memory_file file(bytes);
                const outcome got = run_parallel(file, start, size, workers, part_chunks);
                expect_same(got, {0, model.out, model.err, start + size},
                            label + " workers " + std::to_string(workers));
            }
        }
    }
}

TEST(parallel_reader, file_that_grew_or_shrank_is_read_to_its_end_as_it_is_then) {
    constexpr std::size_t part_chunks = 2;
    const std::string bytes = make_input(letterruns_test::input_family::border_runs, 3, 50000);
    // The size taken at the start against what the file holds when it is read.
    const std::uint64_t seen_sizes[] = {10000, 30000, 49999, 50001, 80000, 200000};
    for (const std::uint64_t seen : seen_sizes) {
        for (const std::uint64_t start : {0u, 777u}) {
            memory_file one_thread(bytes);
            const outcome expected = run_stream(one_thread, start);
            memory_file file(bytes);
            expect_same(run_parallel(file, start, seen - start, 2, part_chunks), expected,
                        "seen " + std::to_string(seen) + " start " + std::to_string(start));
        }
    }
}

TEST(parallel_reader, read_error_at_byte_n_gives_what_one_thread_gives) {
    constexpr std::size_t part_chunks = 4;
    const std::string bytes = make_input(letterruns_test::input_family::text, 8, 60000);
    for (const std::uint64_t fail_at : {0u, 1u, 2043u, 2044u, 2045u, 10000u, 30661u, 59999u}) {
        for (const std::uint64_t start : {0u, 100u}) {
            if (fail_at < start) {
                continue;
            }
            memory_file one_thread(bytes);
            one_thread.fail_at = fail_at;
            const outcome expected = run_stream(one_thread, start);
            EXPECT_EQ(expected.status, exit_failure);
            EXPECT_EQ(expected.out, run_model(bytes.substr(start, fail_at - start)).out);
            for (unsigned workers : {2u, 3u}) {
                memory_file file(bytes);
                file.fail_at = fail_at;
                expect_same(run_parallel(file, start, bytes.size() - start, workers, part_chunks),
                            expected,
                            "fail at " + std::to_string(fail_at) + " start " +
                                std::to_string(start) + " workers " + std::to_string(workers));
            }
        }
    }
}

TEST(parallel_reader, failed_write_stops_every_worker_and_is_reported_once) {
    const std::string bytes(40 * 1533, 'w');  // one 54-letter line a chunk
    const letterruns_test::model_output model = run_model(bytes);
    // Each part of three chunks writes 3 * 55 bytes at once, or nothing.
    const std::size_t part_output = 3 * 55;
    for (const std::size_t fail_after : {0u, 55u, 3000u}) {
        memory_file file(bytes);
        file.fail_write_after = fail_after;
        const outcome got = run_parallel(file, 0, bytes.size(), 3, 3);
        EXPECT_EQ(got.status, exit_failure);
        // The offset after the part whose lines could not be written.
        EXPECT_EQ(got.position, (fail_after / part_output + 1) * 1533) << fail_after;
        const std::string error_line =
            std::string("letterruns: write error: ") + std::strerror(ENOSPC) + "\n";
        ASSERT_GE(got.err.size(), error_line.size());
        EXPECT_EQ(got.err.substr(got.err.size() - error_line.size()), error_line);
        // What did leave is the beginning of the output, and of the progress lines.
        EXPECT_EQ(model.out.substr(0, got.out.size()), got.out);
        EXPECT_EQ(model.err.substr(0, got.err.size() - error_line.size()),
                  got.err.substr(0, got.err.size() - error_line.size()));
    }
}

// Whichever byte of the output fails, standard error is one thread's, byte for byte: the
// progress lines one thread writes before the write that fails, then the error. With standard
// output and error apart, one thread writes once a MiB of input; on one file, on text, after
// each read; where lines are few it holds them over many reads, so that its failing write comes
// late. Parts of three chunks, and of more than one read of one thread; the file is whole parts,
// which leave the stream reader nothing.
TEST(parallel_reader, failed_write_leaves_one_threads_standard_error) {
    constexpr std::size_t size = 3300 * 511;
    const std::string text = make_input(letterruns_test::input_family::text, 5, size);
    std::string sparse(size, '\0');
    for (std::size_t at = 700; at < sparse.size(); at += 300'000) {
        sparse.replace(at, 5, "words");
    }
    for (const auto& [name, bytes] :
         {std::pair{"text", &text},
          std::pair{"sparse", static_cast<const std::string*>(&sparse)}}) {
        const std::size_t out_size = run_model(*bytes).out.size();
        for (const bool shared : {false, true}) {
            for (const std::size_t part_chunks : {3u, 1100u}) {
                for (const std::size_t fail_after : {std::size_t{0}, std::size_t{1}, out_size / 3,
                                                     out_size / 2 + 7, out_size - 1}) {
                    memory_file one_thread(*bytes);
                    one_thread.fail_write_after = fail_after;
                    one_thread.shared = shared;
                    const outcome expected = run_stream(one_thread, 0);
                    ASSERT_EQ(expected.status, exit_failure);
                    memory_file file(*bytes);
                    file.fail_write_after = fail_after;
                    file.shared = shared;
                    const outcome got = run_parallel(file, 0, bytes->size(), 3, part_chunks);
                    const std::string label = std::string(name) + (shared ? ", one file" : "") +
                                              ", parts of " + std::to_string(part_chunks) +
                                              " chunks, failing after " +
                                              std::to_string(fail_after);
                    EXPECT_EQ(got.status, exit_failure) << label;
                    EXPECT_EQ(got.err, expected.err) << label;
                }
            }
        }
    }
}

TEST(parallel_reader, is_chosen_only_where_it_pays) {
    const parallel_settings settings;
    memory_file file("");
    file.size = settings.min_bytes;
    file.cpus = 4;
    EXPECT_EQ(parallel_reader::workers_for(file, false, settings), 4u);
    EXPECT_EQ(parallel_reader::workers_for(file, true, settings), 0u) << "a terminal";
    file.cpus = 64;
    EXPECT_EQ(parallel_reader::workers_for(file, false, settings), settings.max_workers);
    // A pipe on output leaves its reader a CPU; one worker is no parallel reader.
    file.output_is_pipe = true;
    EXPECT_EQ(parallel_reader::workers_for(file, false, settings), settings.max_workers);
    for (const auto& [cpus, workers] : {std::pair{2u, 0u}, {3u, 2u}, {4u, 3u}, {6u, 5u}}) {
        file.cpus = cpus;
        EXPECT_EQ(parallel_reader::workers_for(file, false, settings), workers)
            << "a pipe on output with " << cpus << " CPUs";
    }
    file.output_is_pipe = false;
    file.cpus = 1;
    EXPECT_EQ(parallel_reader::workers_for(file, false, settings), 0u) << "one CPU";
    file.cpus = 2;
    file.size = settings.min_bytes - 1;
    EXPECT_EQ(parallel_reader::workers_for(file, false, settings), 0u) << "a small file";
    parallel_settings forced = settings;
    forced.forced_workers = 3;
    EXPECT_EQ(parallel_reader::workers_for(file, false, forced), 3u);
}

}  // namespace
}  // namespace letterruns
