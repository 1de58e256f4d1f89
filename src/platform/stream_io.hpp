#pragma once

#include <cstddef>
#include <cstdint>

namespace letterruns {

struct read_result {
    std::size_t count = 0;  // 0 with error 0: the input has ended
    int error = 0;          // an errno value; the read failed
};

// The three standard streams as the readers see them. The real ones live behind the platform
// seam; tests put memory streams here.
class stream_io {
public:
    virtual ~stream_io() = default;

    // Blocks until at least one byte, the end of the input, or a failure. Interruptions and a
    // non-blocking descriptor are the implementation's to wait out.
    virtual read_result read_input(std::uint8_t* buffer, std::size_t capacity) = 0;

    // Writes everything or fails; returns 0 or an errno value.
    virtual int write_output(const std::uint8_t* data, std::size_t size) = 0;

    // Progress and error lines. Failures here have nowhere to be reported, so they are ignored.
    virtual void write_diagnostic(const char* data, std::size_t size) = 0;

    // Whether a person is watching standard output, who should see each chunk's lines at once.
    virtual bool output_is_terminal() = 0;

    // Whether standard output and standard error are one file or pipe (`> out 2>&1`), where
    // their reader sees in what order the two were written.
    virtual bool output_shares_diagnostics() = 0;

    // Whether the input is a file on disk, whose reads never wait for a writer: what waits for
    // the next read is then late by no more than the time it takes to read.
    virtual bool input_is_file() = 0;
};

}  // namespace letterruns
