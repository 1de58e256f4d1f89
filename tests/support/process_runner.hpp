#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace letterruns_test {

enum class input_mode {
    pipe,    // `input` fed through a pipe in seeded random pieces
    path,    // the file (or directory) at `input_path`
    closed,  // descriptor 0 closed
    zeros,   // `zero_bytes` zero bytes fed through a pipe in seeded random pieces
};

enum class output_mode {
    capture,      // read back into run_result::out
    path,         // written to `output_path` (for example /dev/full)
    closed,       // descriptor 1 closed
    broken_pipe,  // a pipe whose reading end is already closed
};

struct run_request {
    std::vector<std::string> command;
    input_mode input_kind = input_mode::pipe;
    std::string input;
    std::string input_path;
    std::uint64_t input_offset = 0;  // where the descriptor of `input_path` stands at start
    std::uint64_t zero_bytes = 0;
    std::uint64_t piece_seed = 0;
    bool slow_feed = false;          // pause between pieces so that each arrives on its own
    bool nonblocking_input = false;  // the program's standard input is O_NONBLOCK
    output_mode output_kind = output_mode::capture;
    std::string output_path;
    bool ignore_sigpipe = false;
};

struct run_result {
    std::string out;
    std::string err;
    int exit_code = -1;  // -1 when ended by a signal
    int signal = 0;
};

run_result run_process(const run_request& request);

// A program left running with a pipe on its standard input, for tests that watch it work.
struct live_process {
    int pid = -1;
    int input = -1;  // the pipe's writing end; close it to end the input

    // Closes the input if still open and waits; the exit status, or -1 after a signal.
    int finish();
};

// Standard input is a new pipe, or `input_fd` where one is given (`input` is then -1).
live_process start_process(const std::vector<std::string>& command, int output_fd, int error_fd,
                           int input_fd = -1);

// Writes `bytes` to a new file in the test's temporary folder and returns its path.
std::string write_temporary_file(const std::string& name, const std::string& bytes);

// The whole of the file at `path`; empty when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace letterruns_test
