// What the program does when its streams fail. These use POSIX descriptors and devices.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/inputs.hpp"
#include "support/process_runner.hpp"
#include "support/test_options.hpp"

namespace letterruns_test {
namespace {

std::string error_line(const char* what, int error) {
    return std::string("letterruns: ") + what + " error: " + std::strerror(error) + "\n";
}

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

TEST_F(failure_test, output_to_a_full_device_fails) {
    request_.output_kind = output_mode::path;
    request_.output_path = "/dev/full";
    const run_result result = run_process(request_);
    EXPECT_EQ(result.err, error_line("write", ENOSPC));
    EXPECT_EQ(result.exit_code, 1);
}

TEST_F(failure_test, closed_output_fails) {
    request_.output_kind = output_mode::closed;
    const run_result result = run_process(request_);
    EXPECT_EQ(result.err, error_line("write", EBADF));
    EXPECT_EQ(result.exit_code, 1);
}

TEST_F(failure_test, output_to_a_pipe_without_reader_fails_when_sigpipe_is_ignored) {
    request_.output_kind = output_mode::broken_pipe;
    request_.ignore_sigpipe = true;
    const run_result result = run_process(request_);
    EXPECT_EQ(result.err, error_line("write", EPIPE));
    EXPECT_EQ(result.exit_code, 1);
}

TEST_F(failure_test, output_to_a_pipe_without_reader_ends_by_sigpipe) {
    request_.output_kind = output_mode::broken_pipe;
    const run_result result = run_process(request_);
    EXPECT_EQ(result.signal, SIGPIPE);
    EXPECT_EQ(result.err, "");
}

TEST_F(failure_test, no_output_means_no_write_to_fail) {
    request_.input = "a b c 123";
    request_.output_kind = output_mode::path;
    request_.output_path = "/dev/full";
    const run_result result = run_process(request_);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
}

TEST_F(failure_test, a_directory_as_input_is_a_read_error) {
    request_.input_kind = input_mode::path;
    request_.input_path = "/";
    const run_result result = run_process(request_);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, error_line("read", EISDIR));
    EXPECT_EQ(result.exit_code, 1);
}

TEST_F(failure_test, closed_input_is_a_read_error) {
    request_.input_kind = input_mode::closed;
    const run_result result = run_process(request_);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, error_line("read", EBADF));
    EXPECT_EQ(result.exit_code, 1);
}

TEST_F(failure_test, a_nonblocking_input_fed_slowly_loses_nothing) {
    const std::string input = make_input(input_family::text, 5, 60000);
    request_.input = input;
    request_.nonblocking_input = true;
    request_.slow_feed = true;
    request_.piece_seed = 5;
    const run_result result = run_process(request_);

    run_request model = request_;
    model.command = model_command();
    model.nonblocking_input = false;
    model.slow_feed = false;
    const run_result expected = run_process(model);
    EXPECT_EQ(result.out, expected.out);
    EXPECT_EQ(result.err, expected.err);
    EXPECT_EQ(result.exit_code, 0);
}

}  // namespace
}  // namespace letterruns_test
