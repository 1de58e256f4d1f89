#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace letterruns_test {

// A run of the program made ready by `prepare` in the forked child before it starts: its
// output and errors, how it ended, and its peak resident memory (VmHWM), read as it exits. Not
// the child's ru_maxrss: that keeps the peak of the test's own memory that the fork copied.
// The peak counts the pages of the program's own code, which the system maps in up to 64 KiB
// at a time as code is first run, and which stay until exit: file_kib, read at the same time,
// takes them out.
struct prepared_run {
    std::string out;
    std::string err;
    int exit_code = -1;  // -1 when ended by a signal
    int signal = 0;
    std::uint64_t peak_kib = 0;
    std::uint64_t file_kib = 0;  // resident pages of files (RssFile) at exit

    // The peak less the pages of files.
    std::uint64_t peak_beyond_files_kib() const { return peak_kib - file_kib; }
};

// Runs `command` with standard input the file at `input_path` from offset `start`, in a forked
// child that `prepare` makes ready (false: the child exits 125 without running it).
prepared_run run_prepared(const std::vector<std::string>& command, const std::string& input_path,
                          std::uint64_t start, const std::function<bool()>& prepare);

}  // namespace letterruns_test
