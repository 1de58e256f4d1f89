// C++ face of the letterruns C API: spans in, strings out. Errors of the caller's making (an
// offset that is not a multiple of 511) throw std::invalid_argument here, on the caller's side;
// nothing throws inside the library. Needs C++20 (std::span); the C header works from C99.
#pragma once

#if __cplusplus < 202002L && (!defined(_MSVC_LANG) || _MSVC_LANG < 202002L)
#error \
    "letterruns.hpp needs C++20 (std::span): compile with -std=c++20, or include the C header <letterruns/letterruns.h>"
#endif

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "letterruns/letterruns.h"

namespace letterruns {

// What the program writes for some input: standard output and standard error.
struct scanned_text {
    std::string lines;
    std::string progress;
};

namespace detail {

inline void check(letterruns_status status) {
    if (status == LETTERRUNS_ERROR_OUT_OF_MEMORY) {
        throw std::bad_alloc();
    }
    if (status != LETTERRUNS_OK) {
        throw std::invalid_argument(letterruns_status_message(status));
    }
}

// A streaming call's status: false when the output needs emptying first, else checked.
inline bool stream_status(letterruns_status status) {
    if (status == LETTERRUNS_ERROR_BUFFER_TOO_SMALL) {
        return false;
    }
    check(status);
    return true;
}

template <typename call>
void fill(std::size_t size, scanned_text& text, call&& scan) {
    text.lines.resize(letterruns_lines_bound(size));
    text.progress.resize(letterruns_progress_bound(size));
    letterruns_output output{reinterpret_cast<unsigned char*>(text.lines.data()),
                             text.lines.size(),
                             0,
                             text.progress.data(),
                             text.progress.size(),
                             0};
    const letterruns_status status = scan(output);
    text.lines.resize(output.lines_length);
    text.progress.resize(output.progress_length);
    check(status);
}

}  // namespace detail

// The whole input's lines and progress lines.
inline scanned_text extract(std::span<const std::byte> input) {
    scanned_text text;
    detail::fill(input.size(), text, [&](letterruns_output& output) {
        return letterruns_scan_part(0, input.data(), input.size(), &output);
    });
    return text;
}

// One part of an input at `offset`, a multiple of 511 (see letterruns_scan_part).
inline scanned_text scan_part(std::uint64_t offset, std::span<const std::byte> part) {
    scanned_text text;
    detail::fill(part.size(), text, [&](letterruns_output& output) {
        return letterruns_scan_part(offset, part.data(), part.size(), &output);
    });
    return text;
}

// The sizes that scan_part writes for the same arguments, without writing them.
inline letterruns_sizes count_part(std::uint64_t offset, std::span<const std::byte> part) {
    letterruns_sizes sizes{};
    detail::check(letterruns_count_part(offset, part.data(), part.size(), &sizes));
    return sizes;
}

// An input handed over in pieces.
class scanner {
public:
    scanner() {
        if (letterruns_scanner_create(&scanner_) != LETTERRUNS_OK) {
            throw std::bad_alloc();
        }
    }
    // An input whose first byte is at `offset`, a multiple of 511 (see
    // letterruns_scanner_create_at).
    explicit scanner(std::uint64_t offset) {
        detail::check(letterruns_scanner_create_at(offset, &scanner_));
    }
    scanner(const scanner&) = delete;
    scanner& operator=(const scanner&) = delete;
    ~scanner() { letterruns_scanner_free(scanner_); }

    // Appends the lines and progress lines of the chunks that `piece` completes to `text`.
    void feed(std::span<const std::byte> piece, scanned_text& text) {
        scanned_text part;
        detail::fill(piece.size(), part, [&](letterruns_output& output) {
            return letterruns_scanner_feed(scanner_, piece.data(), piece.size(), &output);
        });
        text.lines += part.lines;
        text.progress += part.progress;
    }

    // Appends those of the last, partial chunk; the scanner then starts a new input.
    void finish(scanned_text& text) {
        scanned_text part;
        detail::fill(0, part, [&](letterruns_output& output) {
            return letterruns_scanner_finish(scanner_, &output);
        });
        text.lines += part.lines;
        text.progress += part.progress;
    }

    // The streaming calls over the caller's buffers, with or without line offsets: false when
    // the output has too little room left to go on (empty it and call again); other errors
    // throw.
    bool stream(letterruns_in_buffer& in, letterruns_out_buffer& out) {
        return detail::stream_status(letterruns_scanner_stream(scanner_, &in, &out));
    }
    bool stream(letterruns_in_buffer& in, letterruns_out_buffer& out,
                letterruns_offsets_buffer& offsets) {
        return detail::stream_status(
            letterruns_scanner_stream_offsets(scanner_, &in, &out, &offsets));
    }
    bool stream_end(letterruns_out_buffer& out) {
        return detail::stream_status(letterruns_scanner_stream_end(scanner_, &out));
    }
    bool stream_end(letterruns_out_buffer& out, letterruns_offsets_buffer& offsets) {
        return detail::stream_status(
            letterruns_scanner_stream_end_offsets(scanner_, &out, &offsets));
    }

    // The sizes that feed and finish write, without writing them; the scanner moves on as they
    // move it.
    letterruns_sizes count(std::span<const std::byte> piece) {
        letterruns_sizes sizes{};
        detail::check(letterruns_scanner_count(scanner_, piece.data(), piece.size(), &sizes));
        return sizes;
    }
    letterruns_sizes count_end() {
        letterruns_sizes sizes{};
        detail::check(letterruns_scanner_count_end(scanner_, &sizes));
        return sizes;
    }

    std::uint32_t total() const { return letterruns_scanner_total(scanner_); }

private:
    letterruns_scanner* scanner_ = nullptr;
};

// The wide runs of a whole input whose first byte is at `offset` (see letterruns_wide_runs):
// their text, a run a line, and each run's offset.
struct wide_text {
    std::string text;
    std::vector<std::uint64_t> offsets;
};

inline wide_text wide_runs(std::span<const std::byte> input, std::uint64_t offset = 0) {
    wide_text runs;
    runs.text.resize(letterruns_wide_text_bound(input.size()));
    runs.offsets.resize(letterruns_wide_offsets_bound(input.size()));
    letterruns_text_buffer text{reinterpret_cast<unsigned char*>(runs.text.data()),
                                runs.text.size(), 0};
    letterruns_offsets_buffer offsets{runs.offsets.data(), runs.offsets.size(), 0};
    const letterruns_status status =
        letterruns_wide_runs(offset, input.data(), input.size(), &text, &offsets);
    runs.text.resize(text.pos);
    runs.offsets.resize(offsets.pos);
    detail::check(status);
    return runs;
}

inline std::string_view kernel() {
    return letterruns_kernel();
}
inline std::string_view version() {
    return letterruns_version();
}

}  // namespace letterruns
