// The C API and its C++ face against the step-by-step model: any split of the input, any cut at
// multiples of 511, and every argument error. Pieces live in buffers of their exact size, so that
// a sanitizer build catches a read past a caller's bytes.
#include <gtest/gtest.h>

#include <letterruns/letterruns.h>
#include <cstdint>
#include <cstring>
#include <letterruns/letterruns.hpp>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "support/inputs.hpp"
#include "support/model_in_memory.hpp"

namespace {

using letterruns_test::all_families;
using letterruns_test::make_input;
using letterruns_test::run_model;

struct buffers {
    explicit buffers(std::size_t size)
        : lines(letterruns_lines_bound(size)), progress(letterruns_progress_bound(size)) {}

    letterruns_output output() {
        return {lines.data(), lines.size(), 0, progress.data(), progress.size(), 0};
    }

    std::vector<unsigned char> lines;
    std::vector<char> progress;
};

void append(letterruns_test::model_output& text, const letterruns_output& output) {
    text.out.append(reinterpret_cast<const char*>(output.lines), output.lines_length);
    text.err.append(output.progress, output.progress_length);
}

std::vector<std::string> inputs() {
    std::vector<std::string> all;
    for (std::uint64_t seed = 0; seed < 40; ++seed) {
        const auto family = all_families[seed % std::size(all_families)];
        all.push_back(make_input(family, seed, letterruns_test::pick_size(seed, 200000)));
    }
    return all;
}

// Hands `input` to `call` in pieces of the sizes `next_size` picks (at least one call, even
// for an empty input), each piece in a buffer of its exact size, with room for its output, and
// collects what the calls wrote.
template <typename size_function, typename scan_function>
letterruns_test::model_output in_pieces(const std::string& input, size_function next_size,
                                        scan_function call) {
    letterruns_test::model_output got;
    std::size_t offset = 0;
    do {
        const std::size_t size = std::min(input.size() - offset, next_size());
        const std::vector<unsigned char> piece(input.begin() + static_cast<long>(offset),
                                               input.begin() + static_cast<long>(offset + size));
        buffers room(size);
        letterruns_output output = room.output();
        EXPECT_EQ(call(offset, piece, output), LETTERRUNS_OK) << "offset " << offset;
        append(got, output);
        offset += size;
    } while (offset < input.size());
    return got;
}

TEST(library, scanner_fed_in_any_split_writes_what_the_program_writes) {
    std::mt19937_64 random(7);
    letterruns_scanner* scanner = nullptr;
    ASSERT_EQ(letterruns_scanner_create(&scanner), LETTERRUNS_OK);
    for (const std::string& input : inputs()) {
        letterruns_test::model_output got = in_pieces(
            input, [&] { return 1 + random() % (random() % 3 == 0 ? 1100 : 70000); },
            [&](std::size_t, const std::vector<unsigned char>& piece, letterruns_output& output) {
                return letterruns_scanner_feed(scanner, piece.data(), piece.size(), &output);
            });
        // The total is the program's after the chunks scanned so far: a partial chunk waits.
        EXPECT_EQ(letterruns_scanner_total(scanner), input.size() / 511 * 511);
        buffers room(0);
        letterruns_output output = room.output();
        ASSERT_EQ(letterruns_scanner_finish(scanner, &output), LETTERRUNS_OK);
        append(got, output);
        // finish starts a new input: the next one begins at total 0.
        EXPECT_EQ(letterruns_scanner_total(scanner), 0u);
        const letterruns_test::model_output expected = run_model(input);
        ASSERT_EQ(got.err, expected.err) << "size " << input.size();
        ASSERT_EQ(got.out, expected.out) << "size " << input.size();
    }
    letterruns_scanner_free(scanner);
}

TEST(library, parts_cut_at_multiples_of_511_join_to_the_whole) {
    std::mt19937_64 random(11);
    for (const std::string& input : inputs()) {
        const letterruns_test::model_output got = in_pieces(
            input, [&] { return 511 * (random() % 3 == 0 ? random() % 4 : random() % 300); },
            [](std::size_t offset, const std::vector<unsigned char>& part,
               letterruns_output& output) {
                return letterruns_scan_part(offset, part.data(), part.size(), &output);
            });
        const letterruns_test::model_output expected = run_model(input);
        ASSERT_EQ(got.err, expected.err) << "size " << input.size();
        ASSERT_EQ(got.out, expected.out) << "size " << input.size();
    }
}

TEST(library, part_past_four_gib_counts_from_its_wrapped_offset) {
    // 8405025 * 511 = 2^32 + 479: the program's total there is 479. Past the wrap no whole
    // chunk ends on a multiple of 133 (2^32 is not a multiple of 7, 511 and 133 both are), so
    // the part ends where a short last chunk does.
    const std::uint64_t offset = std::uint64_t{8405025} * 511;
    std::size_t size = 40 * 511 + 1;
    while ((offset + size) % (1ull << 32) % 133 != 0) {
        ++size;
    }
    const std::string part(size, '\0');
    buffers room(part.size());
    letterruns_output output = room.output();
    ASSERT_EQ(letterruns_scan_part(offset, part.data(), part.size(), &output), LETTERRUNS_OK);
    std::string expected;
    for (std::uint64_t end = offset + 511; end < offset + part.size() + 511; end += 511) {
        const std::uint64_t total =
            std::min<std::uint64_t>(end, offset + part.size()) % (1ull << 32);
        if (total % 133 == 0) {
            expected += std::to_string(total) + " bytes read\n";
        }
    }
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(std::string(output.progress, output.progress_length), expected);
    EXPECT_EQ(output.lines_length, 0u);
}

TEST(library, progress_lines_can_be_left_out) {
    const std::string input = make_input(letterruns_test::input_family::text, 3, 50000);
    buffers room(input.size());
    letterruns_output output{room.lines.data(), room.lines.size(), 0, nullptr, 0, 0};
    ASSERT_EQ(letterruns_scan_part(0, input.data(), input.size(), &output), LETTERRUNS_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(output.lines), output.lines_length),
              run_model(input).out);
    EXPECT_EQ(output.progress_length, 0u);
}

TEST(library, bad_arguments_give_their_status_and_touch_nothing) {
    const std::string input(5000, 'a');
    buffers room(input.size());
    letterruns_scanner* scanner = nullptr;
    ASSERT_EQ(letterruns_scanner_create(&scanner), LETTERRUNS_OK);

    struct bad_call {
        const char* name;
        letterruns_status expected;
        std::size_t lines_capacity;
        std::size_t progress_capacity;
        const void* data;
        std::uint64_t offset;
    };
    const std::size_t lines = room.lines.size();
    const std::size_t progress = room.progress.size();
    const bad_call calls[] = {
        {"null data with a length", LETTERRUNS_ERROR_NULL_POINTER, lines, progress, nullptr, 0},
        {"lines one byte short", LETTERRUNS_ERROR_BUFFER_TOO_SMALL, lines - 1, progress,
         input.data(), 0},
        {"progress one byte short", LETTERRUNS_ERROR_BUFFER_TOO_SMALL, lines, progress - 1,
         input.data(), 0},
        {"offset not a multiple of 511", LETTERRUNS_ERROR_MISALIGNED_OFFSET, lines, progress,
         input.data(), 512},
    };
    for (const bad_call& call : calls) {
        std::fill(room.lines.begin(), room.lines.end(), 0xEE);
        letterruns_output output{room.lines.data(),    call.lines_capacity,    99,
                                 room.progress.data(), call.progress_capacity, 99};
        EXPECT_EQ(letterruns_scan_part(call.offset, call.data, input.size(), &output),
                  call.expected)
            << call.name;
        EXPECT_EQ(output.lines_length, 0u) << call.name;
        EXPECT_EQ(output.progress_length, 0u) << call.name;
        EXPECT_EQ(room.lines[0], 0xEE) << call.name;
        if (call.offset == 0) {
            output = {room.lines.data(),    call.lines_capacity,    99,
                      room.progress.data(), call.progress_capacity, 99};
            EXPECT_EQ(letterruns_scanner_feed(scanner, call.data, input.size(), &output),
                      call.expected)
                << call.name;
            EXPECT_EQ(room.lines[0], 0xEE) << call.name;
        }
    }
    // A refused feed consumed nothing.
    EXPECT_EQ(letterruns_scanner_total(scanner), 0u);

    letterruns_output output = room.output();
    EXPECT_EQ(letterruns_scan_part(0, input.data(), input.size(), nullptr),
              LETTERRUNS_ERROR_NULL_POINTER);
    EXPECT_EQ(letterruns_scanner_feed(nullptr, input.data(), input.size(), &output),
              LETTERRUNS_ERROR_NULL_POINTER);
    EXPECT_EQ(letterruns_scanner_finish(nullptr, &output), LETTERRUNS_ERROR_NULL_POINTER);
    EXPECT_EQ(letterruns_scanner_create(nullptr), LETTERRUNS_ERROR_NULL_POINTER);
    output.lines = nullptr;
    EXPECT_EQ(letterruns_scanner_feed(scanner, input.data(), input.size(), &output),
              LETTERRUNS_ERROR_NULL_POINTER);
    // Null data without a length is an empty piece.
    output = room.output();
    EXPECT_EQ(letterruns_scanner_feed(scanner, nullptr, 0, &output), LETTERRUNS_OK);
    EXPECT_EQ(output.lines_length, 0u);
    letterruns_scanner_free(scanner);
    letterruns_scanner_free(nullptr);
    EXPECT_STRNE(letterruns_status_message(LETTERRUNS_ERROR_BUFFER_TOO_SMALL),
                 letterruns_status_message(LETTERRUNS_OK));
}

TEST(library, cpp_face_matches_the_c_calls) {
    const std::string input = make_input(letterruns_test::input_family::border_runs, 5, 30000);
    const auto bytes = std::as_bytes(std::span(input));
    const letterruns_test::model_output expected = run_model(input);
    const letterruns::scanned_text whole = letterruns::extract(bytes);
    EXPECT_EQ(whole.lines, expected.out);
    EXPECT_EQ(whole.progress, expected.err);

    letterruns::scanner scanner;
    letterruns::scanned_text pieces;
    scanner.feed(bytes.first(1000), pieces);
    scanner.feed(bytes.subspan(1000), pieces);
    scanner.finish(pieces);
    EXPECT_EQ(pieces.lines, expected.out);
    EXPECT_EQ(pieces.progress, expected.err);

    EXPECT_THROW(letterruns::scan_part(1, bytes), std::invalid_argument);
    EXPECT_EQ(letterruns::version(), LETTERRUNS_TEST_VERSION);
    EXPECT_FALSE(letterruns::kernel().empty());
}

}  // namespace
