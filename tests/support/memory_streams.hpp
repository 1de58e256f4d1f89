#pragma once

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/stream_io.hpp"

namespace letterruns_test {

// Standard streams in memory. Reads hand over the given piece sizes in turn, as a pipe might;
// reads and writes can be made to fail at a given point.
class memory_streams final : public letterruns::stream_io {
public:
    memory_streams(std::string input, std::vector<std::size_t> pieces)
        : input_(std::move(input)), pieces_(std::move(pieces)) {}

    letterruns::read_result read_input(std::uint8_t* buffer, std::size_t capacity) override {
        if (on_read) {
            on_read(consumed);
        }
        if (consumed == fail_read_at) {
            return {0, EIO};
        }
        std::size_t piece = pieces_.empty() ? capacity : pieces_[next_piece_++ % pieces_.size()];
        piece = std::min({piece, capacity, input_.size() - consumed, fail_read_at - consumed});
        std::memcpy(buffer, input_.data() + consumed, piece);
        consumed += piece;
        return {piece, 0};
    }

    int write_output(const std::uint8_t* data, std::size_t size) override {
        if (out.size() + size > fail_write_after) {
            return ENOSPC;
        }
        out.append(reinterpret_cast<const char*>(data), size);
        both.append(reinterpret_cast<const char*>(data), size);
        return 0;
    }

    void write_diagnostic(const char* data, std::size_t size) override {
        err.append(data, size);
        both.append(data, size);
    }

    bool output_is_terminal() override { return terminal; }
    bool output_shares_diagnostics() override { return shared; }
    bool input_is_file() override { return file; }

    std::string out;
    std::string err;
    std::string both;  // out and err in the order they were written
    std::size_t consumed = 0;
    std::size_t fail_read_at = std::string::npos;
    std::size_t fail_write_after = std::string::npos;
    bool terminal = false;
    bool shared = false;  // standard output and error one file, as `> out 2>&1` makes them
    bool file = false;    // the input a file on disk rather than a pipe
    std::function<void(std::size_t consumed)> on_read;

private:
    std::string input_;
    std::vector<std::size_t> pieces_;
    std::size_t next_piece_ = 0;
};

}  // namespace letterruns_test
