// What the program does when its streams fail. These use POSIX descriptors and devices.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "support/inputs.hpp"
#include "support/process_runner.hpp"
#include "support/test_options.hpp"

namespace letterruns_test {
namespace {

// Builds the exact standard-error line the program is expected to write: the "letterruns: "
// prefix, the operation that failed ("read", "write" or "memory"), then the C library's text for
// that errno, so the expectation follows whatever wording the host's library uses.
std::string error_line(const char* what, int error) {
    return std::string("letterruns: ") + what + " error: " + std::strerror(error) + "\n";
}

// Each test starts from the program reading "Hello, World!", which has runs of four or more
// letters, so the program has output to write. When a runner such as an emulator is configured,
// the descriptors and devices below would belong to the host rather than the program, so every
// test is skipped.
class failure_test : public testing::Test {
protected:
    void SetUp() override {
        if (!options().runner.empty()) {
            GTEST_SKIP() << "POSIX descriptor faults do not apply to a program run through "
                         << options().runner.front();
        }
        request_.command = program_command();
        request_.input = "Hello, World!";
    }

    run_request request_;
};

// One row of the table: how standard input and output are set up, whether SIGPIPE is ignored, and
// the expected standard error, exit status and signal.
struct stream_fault {
    const char* name;
    input_mode input_kind;
    const char* input_path;
    output_mode output_kind;
    const char* output_path;
    bool ignore_sigpipe;
    std::string err;  // the whole of standard error
    int exit_code;    // -1: ended by `signal`
    int signal;
};

// Lets GoogleTest name a row in failure messages instead of dumping its bytes.
void PrintTo(const stream_fault& fault, std::ostream* stream) {
    *stream << fault.name;
}

// Writing to /dev/full fails with ENOSPC, and a closed output fails with EBADF. A pipe with no
// reader fails with EPIPE only when SIGPIPE is ignored; otherwise the signal ends the program
// before it can write anything. Reading a directory fails with EISDIR, and reading a closed input
// fails with EBADF.
std::vector<stream_fault> stream_faults() {
    const auto pipe = input_mode::pipe;
    const auto capture = output_mode::capture;
    return {
        {"output_to_a_full_device", pipe, "", output_mode::path, "/dev/full", false,
         error_line("write", ENOSPC), 1, 0},
        {"closed_output", pipe, "", output_mode::closed, "", false, error_line("write", EBADF), 1,
         0},
        {"pipe_without_reader_sigpipe_ignored", pipe, "", output_mode::broken_pipe, "", true,
         error_line("write", EPIPE), 1, 0},
        {"pipe_without_reader_sigpipe_default", pipe, "", output_mode::broken_pipe, "", false, "",
         -1, SIGPIPE},
        {"directory_as_input", input_mode::path, "/", capture, "", false,
         error_line("read", EISDIR), 1, 0},
        {"closed_input", input_mode::closed, "", capture, "", false, error_line("read", EBADF), 1,
         0},
    };
}

class stream_fault_test : public failure_test, public testing::WithParamInterface<stream_fault> {};

TEST_P(stream_fault_test, is_reported_with_its_reason_and_fails) {
    const stream_fault& fault = GetParam();
    request_.input_kind = fault.input_kind;
    request_.input_path = fault.input_path;
    request_.output_kind = fault.output_kind;
    request_.output_path = fault.output_path;
    request_.ignore_sigpipe = fault.ignore_sigpipe;
    const run_result result = run_process(request_);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, fault.err);
    EXPECT_EQ(result.exit_code, fault.exit_code);
    EXPECT_EQ(result.signal, fault.signal);
}

INSTANTIATE_TEST_SUITE_P(faults, stream_fault_test, testing::ValuesIn(stream_faults()),
                         [](const auto& info) { return std::string(info.param.name); });

// "a b c 123" has no run of four letters, so nothing is written and /dev/full never gets a write
// that could fail. The program must succeed silently rather than fail while flushing empty output.
TEST_F(failure_test, no_output_means_no_write_to_fail) {
    request_.input = "a b c 123";
    request_.output_kind = output_mode::path;
    request_.output_path = "/dev/full";
    const run_result result = run_process(request_);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
}

// The program reads a non-blocking pipe fed in small pieces. A read that finds no data yet must
// neither end the input nor be reported as an error, so the output must match the model's.
TEST_F(failure_test, a_nonblocking_input_fed_slowly_loses_nothing) {
    const std::string input = make_input(input_family::text, 5, 60000);
    request_.input = input;
    request_.nonblocking_input = true;
    request_.slow_feed = true;
    request_.piece_seed = 5;
    const run_result result = run_process(request_);

    // The model reads the same input in the ordinary way, which gives the reference output.
    run_request model = request_;
    model.command = model_command();
    model.nonblocking_input = false;
    model.slow_feed = false;
    const run_result expected = run_process(model);
    EXPECT_EQ(result.out, expected.out);
    EXPECT_EQ(result.err, expected.err);
    EXPECT_EQ(result.exit_code, 0);
}

// Limits a shell sets (`ulimit`) end the program as its other failures do: one line and status 1,
// never an abort or a signal. Below the memory of its buffers it starts no read; past a file-size
// limit its write fails (EFBIG), with SIGXFSZ at its default action in the shell.
TEST_F(failure_test, a_shell_limit_is_reported_with_its_reason_and_fails) {
    // The address-space limit below leaves too little room for the sanitizers' runtime.
    if (options().sanitized) {
        GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
    }
    const std::string input = make_input(input_family::text, 9, 100000);
    run_request model = request_;
    model.command = model_command();
    model.input = input;
    const run_result expected = run_process(model);
    // The file-size case needs more than 1024 bytes of output, because bash's ulimit -f 1 allows
    // one 1024-byte block; with less output the write would never hit the limit.
    ASSERT_GT(expected.out.size(), 1024u);
    const std::string output = write_temporary_file("limited_output", "");
    // Under ulimit -v 1700 (in KiB) the program cannot get its buffers and reports ENOMEM before
    // any output. Under the file-size limit the first 1024 bytes reach the file, and then the
    // model's standard error is followed by an EFBIG write error.
    const struct {
        const char* name;
        const char* script;
        std::string out;  // what reaches standard output, in the pipe or the limited file
        std::string err;
    } cases[] = {
        {"address space", "ulimit -v 1700 && exec \"$0\"", "", error_line("memory", ENOMEM)},
        {"file size", "ulimit -f 1 && exec \"$0\" > \"$1\"", expected.out.substr(0, 1024),
         expected.err + error_line("write", EFBIG)},
    };
    for (const auto& one : cases) {
        // In bash -c, $0 is the program and $1 the limited file. exec replaces the shell, so the
        // status and any signal are the program's own.
        request_.command = {"/bin/bash", "-c", one.script, program_command().front(), output};
        request_.input = input;
        const run_result result = run_process(request_);
        std::ifstream written(output, std::ios::binary);
        // In the address-space case the file stays empty and the output goes to the pipe.
        // Concatenating both gives one comparison that works for either case.
        const std::string in_file{std::istreambuf_iterator<char>(written), {}};
        EXPECT_EQ(result.out + in_file, one.out) << one.name;
        EXPECT_EQ(result.err, one.err) << one.name;
        EXPECT_EQ(result.exit_code, 1) << one.name;
    }
    std::remove(output.c_str());
}

}  // namespace
}  // namespace letterruns_test
