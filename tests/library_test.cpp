// The C API and its C++ face against the step-by-step model: any split of the input, any cut at
// multiples of 511, and every argument error. Pieces live in buffers of their exact size, so that
// a sanitizer build catches a read past a caller's bytes.
#include <gtest/gtest.h>

#include <letterruns/letterruns.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <letterruns/letterruns.hpp>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "support/inputs.hpp"
#include "support/model_in_memory.hpp"

namespace {

using letterruns_test::all_families;
using letterruns_test::make_input;
using letterruns_test::run_model;

// Output room for one call over a piece of `size` bytes, sized by the library's bounds for that
// size. output() gives a letterruns_output with both lengths 0 that points into the vectors, so it
// is valid only while this object lives.
struct buffers {
    explicit buffers(std::size_t size)
        : lines(letterruns_lines_bound(size)), progress(letterruns_progress_bound(size)) {}

    letterruns_output output() {
        return {lines.data(), lines.size(), 0, progress.data(), progress.size(), 0};
    }

    std::vector<unsigned char> lines;
    std::vector<char> progress;
};

// Adds what one call wrote, by the lengths it reported, to the stdout and stderr text of a
// model_output, so that text gathered over many calls can be compared with one run of the model.
void append(letterruns_test::model_output& text, const letterruns_output& output) {
    text.out.append(reinterpret_cast<const char*>(output.lines), output.lines_length);
    text.err.append(output.progress, output.progress_length);
}

// Forty generated inputs: the seed cycles the family through all_families and also picks each size
// through pick_size.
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
        // next_size may return more than is left, so min keeps the last piece inside the input.
        const std::size_t size = std::min(input.size() - offset, next_size());
        const std::vector<unsigned char> piece(input.begin() + static_cast<long>(offset),
                                               input.begin() + static_cast<long>(offset + size));
        // New room for each piece, sized by the bounds for this piece alone, so each call's
        // lengths start at 0 and append takes only that call's text.
        buffers room(size);
        letterruns_output output = room.output();
        // A failing call is reported with its offset but does not stop the loop; whatever lengths
        // it left are still appended.
        EXPECT_EQ(call(offset, piece, output), LETTERRUNS_OK) << "offset " << offset;
        append(got, output);
        offset += size;
    } while (offset < input.size());
    return got;
}

// The same scanner takes all forty inputs in turn, so the model comparison of each input after the
// first also checks that finish left the scanner ready for a new input.
TEST(library, scanner_fed_in_any_split_writes_what_the_program_writes) {
    std::mt19937_64 random(7);
    letterruns_scanner* scanner = nullptr;
    ASSERT_EQ(letterruns_scanner_create(&scanner), LETTERRUNS_OK);
    for (const std::string& input : inputs()) {
        // Piece sizes from 1 up: one time in three at most 1100 bytes, so pieces often end inside
        // a chunk, otherwise up to 70000 bytes, many chunks at once.
        letterruns_test::model_output got = in_pieces(
            input, [&] { return 1 + random() % (random() % 3 == 0 ? 1100 : 70000); },
            [&](std::size_t, const std::vector<unsigned char>& piece, letterruns_output& output) {
                return letterruns_scanner_feed(scanner, piece.data(), piece.size(), &output);
            });
        // The total is the program's after the chunks scanned so far: a partial chunk waits.
        EXPECT_EQ(letterruns_scanner_total(scanner), input.size() / 511 * 511);
        // Finish gets the bounds for an empty input; the assertion requires that room to be enough
        // for whatever the waiting partial chunk writes.
        buffers room(0);
        letterruns_output output = room.output();
        ASSERT_EQ(letterruns_scanner_finish(scanner, &output), LETTERRUNS_OK);
        append(got, output);
        // After finish the total counts the whole input; the next piece starts a new one.
        EXPECT_EQ(letterruns_scanner_total(scanner), static_cast<std::uint32_t>(input.size()));
        // The model runs the whole input at once; stderr is compared first, so a progress mismatch
        // is reported before a lines mismatch.
        const letterruns_test::model_output expected = run_model(input);
        ASSERT_EQ(got.err, expected.err) << "size " << input.size();
        ASSERT_EQ(got.out, expected.out) << "size " << input.size();
    }
    letterruns_scanner_free(scanner);
}

// Each part goes through letterruns_scan_part on its own with its offset in the whole input;
// nothing carries between parts, so the offset alone must give each part the program's progress
// totals.
TEST(library, parts_cut_at_multiples_of_511_join_to_the_whole) {
    std::mt19937_64 random(11);
    for (const std::string& input : inputs()) {
        // Sizes are whole multiples of 511; a zero size gives an empty part at the same offset,
        // which must write nothing, and min cuts only the last part short, so only it may end
        // inside a chunk.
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
    // The part's start is 479 modulo 2^32, so the first candidate ends at 479 + 20441 = 20920; the
    // loop stops at 133 * 158 = 21014, giving size 20535, that is 40 whole chunks and a short last
    // chunk of 95 bytes.
    std::size_t size = 40 * 511 + 1;
    while ((offset + size) % (1ull << 32) % 133 != 0) {
        ++size;
    }
    // All zero bytes: the test expects no lines from them, only progress.
    const std::string part(size, '\0');
    buffers room(part.size());
    letterruns_output output = room.output();
    ASSERT_EQ(letterruns_scan_part(offset, part.data(), part.size(), &output), LETTERRUNS_OK);
    std::string expected;
    // The expected text follows the program's rule as this test states it: after each chunk, the
    // last one possibly short, the running total modulo 2^32 is printed when it is a multiple of
    // 133; the last total here, 21014, always is.
    for (std::uint64_t end = offset + 511; end < offset + part.size() + 511; end += 511) {
        const std::uint64_t total =
            std::min<std::uint64_t>(end, offset + part.size()) % (1ull << 32);
        if (total % 133 == 0) {
            expected += std::to_string(total) + " bytes read\n";
        }
    }
    // Keeps the comparison below from passing on two empty strings.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(std::string(output.progress, output.progress_length), expected);
    EXPECT_EQ(output.lines_length, 0u);
}

// A null progress pointer with capacity 0 asks for lines only; the lines must still match the
// model's stdout.
TEST(library, progress_lines_can_be_left_out) {
    const std::string input = make_input(letterruns_test::input_family::text, 3, 50000);
    buffers room(input.size());
    letterruns_output output{room.lines.data(), room.lines.size(), 0, nullptr, 0, 0};
    ASSERT_EQ(letterruns_scan_part(0, input.data(), input.size(), &output), LETTERRUNS_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(output.lines), output.lines_length),
              run_model(input).out);
    EXPECT_EQ(output.progress_length, 0u);
}

// What a call in the refusal table is given: a fresh scanner, an input, and buffers with room
// enough, filled with a byte no call writes. Each case spoils one argument; the calls take
// their arguments through the *_arg pointers, which a case may make null.
struct call_state {
    static constexpr unsigned char unwritten = 0xEE;
    // The fill byte repeated in all eight bytes of an entry, so offset entries are checked for
    // writes the same way as the byte buffers.
    static constexpr std::uint64_t unwritten_entry = 0xEEEEEEEEEEEEEEEE;

    // scanner_arg starts as the real scanner, so only a case that spoils it passes null; scanner
    // itself stays set, so the destructor frees it and the test can read its total.
    call_state() {
        EXPECT_EQ(letterruns_scanner_create(&scanner), LETTERRUNS_OK);
        scanner_arg = scanner;
    }
    ~call_state() { letterruns_scanner_free(scanner); }
    call_state(const call_state&) = delete;
    call_state& operator=(const call_state&) = delete;

    // True only when every byte of lines and progress and every entry still holds the fill value,
    // so a write anywhere in the buffers is caught, even past the positions or lengths a call
    // reports.
    bool nothing_written() const {
        return std::all_of(lines.begin(), lines.end(),
                           [](unsigned char b) { return b == unwritten; }) &&
               std::all_of(progress.begin(), progress.end(),
                           [](char b) { return b == static_cast<char>(unwritten); }) &&
               std::all_of(entries.begin(), entries.end(),
                           [](std::uint64_t e) { return e == unwritten_entry; });
    }

    // 5000 bytes, several 511-byte chunks, so a call that went ahead would complete chunks and
    // move the scanner's total, which the refusal test requires to stay 0.
    std::string input = std::string(5000, 'a');
    // Room sized by the bounds for the whole input, so the one-shot and feed calls are refused
    // only for what a case spoils, not for lack of room.
    std::vector<unsigned char> lines =
        std::vector<unsigned char>(letterruns_lines_bound(input.size()), unwritten);
    std::vector<char> progress =
        std::vector<char>(letterruns_progress_bound(input.size()), static_cast<char>(unwritten));
    std::vector<std::uint64_t> entries =
        std::vector<std::uint64_t>(LETTERRUNS_STREAM_OFFSETS_ROOM, unwritten_entry);
    letterruns_scanner* scanner = nullptr;
    // The one-shot and feed calls' output; a refusal sets both lengths to 0.
    letterruns_output output{lines.data(), lines.size(), 99, progress.data(), progress.size(), 99};
    // The streaming calls' buffers, with exactly the least room; a refusal moves no position.
    letterruns_in_buffer in{input.data(), input.size(), 0};
    // Points at the same memory as output, but with the stream minima as sizes; the one-byte-short
    // cases undercut these by starting a position at 1 instead of shrinking the size.
    letterruns_out_buffer out{lines.data(),    LETTERRUNS_STREAM_LINES_ROOM,    0,
                              progress.data(), LETTERRUNS_STREAM_PROGRESS_ROOM, 0};
    // Exactly LETTERRUNS_STREAM_OFFSETS_ROOM entries, which the entries vector was sized to.
    letterruns_offsets_buffer offsets{entries.data(), entries.size(), 0};
    // The counting calls' result; a refusal sets both to 0.
    letterruns_sizes sizes{9, 9};

    // The arguments the calls are made with; a spoil function changes these, or one field of a
    // buffer they point at.
    const void* data = input.data();
    std::size_t size = input.size();
    std::uint64_t offset = 0;
    letterruns_scanner* scanner_arg = nullptr;
    letterruns_output* output_arg = &output;
    letterruns_in_buffer* in_arg = &in;
    letterruns_out_buffer* out_arg = &out;
    letterruns_offsets_buffer* offsets_arg = &offsets;
    letterruns_sizes* sizes_arg = &sizes;
};

// Every call that can refuse, by what it writes into.
enum class writes { output, stream, sizes, scanner };
// A named call and a captureless lambda that makes it from a call_state; `into` selects which
// results the refusal test checks after it.
struct library_call {
    const char* name;
    writes into;
    letterruns_status (*make)(call_state& s);
};
constexpr library_call scan_part{
    "scan_part", writes::output,
    [](call_state& s) { return letterruns_scan_part(s.offset, s.data, s.size, s.output_arg); }};
constexpr library_call feed{"scanner_feed", writes::output, [](call_state& s) {
                                return letterruns_scanner_feed(s.scanner_arg, s.data, s.size,
                                                               s.output_arg);
                            }};
constexpr library_call finish{"scanner_finish", writes::output, [](call_state& s) {
                                  return letterruns_scanner_finish(s.scanner_arg, s.output_arg);
                              }};
// Ignores the state: the only refusal of create in the table is a null place for the scanner, so
// its row has no spoil function.
constexpr library_call create{"scanner_create", writes::scanner,
                              [](call_state&) { return letterruns_scanner_create(nullptr); }};
constexpr library_call stream{
    "scanner_stream", writes::stream,
    [](call_state& s) { return letterruns_scanner_stream(s.scanner_arg, s.in_arg, s.out_arg); }};
constexpr library_call stream_end{
    "scanner_stream_end", writes::stream,
    [](call_state& s) { return letterruns_scanner_stream_end(s.scanner_arg, s.out_arg); }};
constexpr library_call stream_offsets{"scanner_stream_offsets", writes::stream, [](call_state& s) {
                                          return letterruns_scanner_stream_offsets(
                                              s.scanner_arg, s.in_arg, s.out_arg, s.offsets_arg);
                                      }};
constexpr library_call stream_end_offsets{
    "scanner_stream_end_offsets", writes::stream, [](call_state& s) {
        return letterruns_scanner_stream_end_offsets(s.scanner_arg, s.out_arg, s.offsets_arg);
    }};
constexpr library_call count_part{
    "count_part", writes::sizes,
    [](call_state& s) { return letterruns_count_part(s.offset, s.data, s.size, s.sizes_arg); }};
constexpr library_call count{"scanner_count", writes::sizes, [](call_state& s) {
                                 return letterruns_scanner_count(s.scanner_arg, s.data, s.size,
                                                                 s.sizes_arg);
                             }};
constexpr library_call count_end{
    "scanner_count_end", writes::sizes,
    [](call_state& s) { return letterruns_scanner_count_end(s.scanner_arg, s.sizes_arg); }};

// Each way of spoiling one argument.
void null_scanner(call_state& s) {
    s.scanner_arg = nullptr;
}
// Nulls both the raw data pointer and the stream input's data while both sizes stay 5000, so each
// call that reads input sees null data with a non-zero length.
void null_data(call_state& s) {
    s.data = nullptr;
    s.in.data = nullptr;
}
void null_output(call_state& s) {
    s.output_arg = nullptr;
}
void null_in(call_state& s) {
    s.in_arg = nullptr;
}
void null_sizes(call_state& s) {
    s.sizes_arg = nullptr;
}
void null_out(call_state& s) {
    s.out_arg = nullptr;
}
void null_offsets(call_state& s) {
    s.offsets_arg = nullptr;
}
// Nulls the lines pointer of both the one-shot output and the stream buffer while their capacities
// stay non-zero.
void null_lines(call_state& s) {
    s.output.lines = nullptr;
    s.out.lines = nullptr;
}
// Only the entries pointer is nulled; the size stays LETTERRUNS_STREAM_OFFSETS_ROOM.
void null_offsets_with_a_size(call_state& s) {
    s.offsets.offsets = nullptr;
}
// One byte below the bound for the one-shot and feed calls; for the streaming calls lines_pos 1 in
// a buffer of exactly the least room leaves one byte less than that room.
void lines_one_byte_short(call_state& s) {
    s.output.lines_capacity -= 1;
    s.out.lines_pos = 1;
}
// The same for progress: capacity one below the bound, or progress_pos 1 in a buffer of exactly
// LETTERRUNS_STREAM_PROGRESS_ROOM.
void progress_one_byte_short(call_state& s) {
    s.output.progress_capacity -= 1;
    s.out.progress_pos = 1;
}
// Position 1 in a buffer of exactly LETTERRUNS_STREAM_OFFSETS_ROOM entries leaves one entry less
// than the least room.
void offsets_one_entry_short(call_state& s) {
    s.offsets.pos = 1;
}
// No entries at all: the table expects a null pointer with size 0 to be refused as too small, not
// as a null pointer.
void no_offsets_room(call_state& s) {
    s.offsets = {nullptr, 0, 0};
}
// 512 is 511 + 1, one byte past a chunk boundary.
void misaligned_offset(call_state& s) {
    s.offset = 512;
}
// SIZE_MAX is past the largest size whose bounds fit in size_t, so the counting calls must refuse
// it as too large.
void too_large(call_state& s) {
    s.size = SIZE_MAX;
}
// Position 11 in a 10-byte input; a position equal to the size is the fully taken state the stream
// loops stop on, so 11 is the least position out of range.
void input_position_past_its_size(call_state& s) {
    s.in = {s.input.data(), 10, 11};
}
// One past the buffer's size, the least lines position that is out of range.
void lines_position_past_its_size(call_state& s) {
    s.out.lines_pos = s.out.lines_size + 1;
}
// One past the buffer's size, the least offsets position that is out of range.
void offsets_position_past_its_size(call_state& s) {
    s.offsets.pos = s.offsets.size + 1;
}

// Every refusal: its status, nothing written, no position moved, no input consumed, and the
// output lengths or sizes set to 0 where the header says so.
TEST(library, refusals_give_their_status_and_change_nothing) {
    // spoil is null for a row whose call needs no argument spoiled, as for create.
    struct refusal {
        library_call call;
        const char* spoiled;
        void (*spoil)(call_state& s);
        letterruns_status expected;
    };
    constexpr letterruns_status null = LETTERRUNS_ERROR_NULL_POINTER;
    constexpr letterruns_status small = LETTERRUNS_ERROR_BUFFER_TOO_SMALL;
    constexpr letterruns_status position = LETTERRUNS_ERROR_BAD_POSITION;
    constexpr letterruns_status large = LETTERRUNS_ERROR_TOO_LARGE;
    const refusal refusals[] = {
        {scan_part, "null data with a length", null_data, null},
        {scan_part, "null output", null_output, null},
        {scan_part, "lines one byte short", lines_one_byte_short, small},
        {scan_part, "progress one byte short", progress_one_byte_short, small},
        {scan_part, "offset not a multiple of 511", misaligned_offset,
         LETTERRUNS_ERROR_MISALIGNED_OFFSET},
        {feed, "null scanner", null_scanner, null},
        {feed, "null data with a length", null_data, null},
        {feed, "null lines", null_lines, null},
        {feed, "lines one byte short", lines_one_byte_short, small},
        {feed, "progress one byte short", progress_one_byte_short, small},
        {finish, "null scanner", null_scanner, null},
        {create, "null place for the scanner", nullptr, null},
        {stream, "null scanner", null_scanner, null},
        {stream, "null input buffer", null_in, null},
        {stream, "null output buffer", null_out, null},
        {stream, "null data with a size", null_data, null},
        {stream, "null lines with a size", null_lines, null},
        {stream, "lines room one byte short", lines_one_byte_short, small},
        {stream, "progress room one byte short", progress_one_byte_short, small},
        {stream, "input position past its size", input_position_past_its_size, position},
        {stream, "lines position past its size", lines_position_past_its_size, position},
        {stream_end, "null scanner", null_scanner, null},
        {stream_end, "null output buffer", null_out, null},
        {stream_end, "lines room one byte short", lines_one_byte_short, small},
        {stream_offsets, "null scanner", null_scanner, null},
        {stream_offsets, "null offsets buffer", null_offsets, null},
        {stream_offsets, "null data with a size", null_data, null},
        {stream_offsets, "null offsets with a size", null_offsets_with_a_size, null},
        {stream_offsets, "lines room one byte short", lines_one_byte_short, small},
        {stream_offsets, "offsets room one entry short", offsets_one_entry_short, small},
        {stream_offsets, "no offsets room", no_offsets_room, small},
        {stream_offsets, "input position past its size", input_position_past_its_size, position},
        {stream_offsets, "offsets position past its size", offsets_position_past_its_size,
         position},
        {stream_end_offsets, "null scanner", null_scanner, null},
        {stream_end_offsets, "null offsets buffer", null_offsets, null},
        {stream_end_offsets, "null offsets with a size", null_offsets_with_a_size, null},
        {stream_end_offsets, "lines room one byte short", lines_one_byte_short, small},
        {stream_end_offsets, "offsets room one entry short", offsets_one_entry_short, small},
        {stream_end_offsets, "no offsets room", no_offsets_room, small},
        {stream_end_offsets, "offsets position past its size", offsets_position_past_its_size,
         position},
        {count_part, "null sizes", null_sizes, null},
        {count_part, "null data with a length", null_data, null},
        {count_part, "offset not a multiple of 511", misaligned_offset,
         LETTERRUNS_ERROR_MISALIGNED_OFFSET},
        {count_part, "a size whose bounds do not fit", too_large, large},
        {count, "null scanner", null_scanner, null},
        {count, "null sizes", null_sizes, null},
        {count, "null data with a length", null_data, null},
        {count, "a size whose bounds do not fit", too_large, large},
        {count_end, "null scanner", null_scanner, null},
        {count_end, "null sizes", null_sizes, null},
    };
    // A new call_state for each row, so each refusal starts from a fresh scanner and freshly
    // filled buffers.
    for (const refusal& one : refusals) {
        const std::string name = std::string(one.call.name) + ", " + one.spoiled;
        call_state s;
        if (one.spoil != nullptr) {
            one.spoil(s);
        }
        // Copied after spoiling, so the checks compare positions with where the spoil put them,
        // not with the defaults.
        const letterruns_in_buffer in = s.in;
        const letterruns_out_buffer out = s.out;
        const letterruns_offsets_buffer offsets = s.offsets;
        EXPECT_EQ(one.call.make(s), one.expected) << name;
        EXPECT_TRUE(s.nothing_written()) << name;
        // A total still 0 on the fresh scanner shows that no chunk was taken, also for calls that
        // write no output.
        EXPECT_EQ(letterruns_scanner_total(s.scanner), 0u) << name << ": input consumed";
        switch (one.call.into) {
            case writes::output:
                // With a null output there are no lengths to set, so only a non-null output is
                // checked; its lengths started at 99.
                if (s.output_arg != nullptr) {
                    EXPECT_EQ(s.output.lines_length, 0u) << name;
                    EXPECT_EQ(s.output.progress_length, 0u) << name;
                }
                break;
            case writes::stream:
                // Every position, including those of buffers the call does not take, must be where
                // the spoil left it.
                EXPECT_EQ(s.in.pos, in.pos) << name;
                EXPECT_EQ(s.out.lines_pos, out.lines_pos) << name;
                EXPECT_EQ(s.out.progress_pos, out.progress_pos) << name;
                EXPECT_EQ(s.offsets.pos, offsets.pos) << name;
                break;
            case writes::sizes:
                // As with outputs, only a non-null sizes is checked; both fields started at 9.
                if (s.sizes_arg != nullptr) {
                    EXPECT_EQ(s.sizes.lines, 0u) << name;
                    EXPECT_EQ(s.sizes.progress, 0u) << name;
                }
                break;
            case writes::scanner:
                break;
        }
    }
}

// What is not refused: null data without a length is an empty piece, short room still takes
// the bytes of a partial chunk, which need none, and a null scanner frees as nothing.
TEST(library, what_needs_no_room_is_taken) {
    call_state s;
    s.output.lines_length = s.output.progress_length = 0;
    EXPECT_EQ(letterruns_scanner_feed(s.scanner, nullptr, 0, &s.output), LETTERRUNS_OK);
    EXPECT_EQ(s.output.lines_length, 0u);
    // Room one byte short of the streaming minimum, yet 300 bytes, less than a chunk, are all
    // taken: they only wait, and nothing is written to any buffer.
    lines_one_byte_short(s);
    s.in.size = 300;
    EXPECT_EQ(letterruns_scanner_stream(s.scanner, &s.in, &s.out), LETTERRUNS_OK);
    EXPECT_EQ(s.in.pos, 300u);
    EXPECT_TRUE(s.nothing_written());
    letterruns_scanner_free(nullptr);
    // Checks only that two statuses give different messages, not their wording.
    EXPECT_STRNE(letterruns_status_message(LETTERRUNS_ERROR_BUFFER_TOO_SMALL),
                 letterruns_status_message(LETTERRUNS_OK));
}

// A buffer of exactly `size` bytes as the library sees it, with guard bytes after it that no
// call may touch.
template <typename byte>
struct guarded {
    static constexpr std::size_t guard = 64;
    // The vector holds size + 64 bytes filled with 0x5A; callers hand the library data() with
    // `size` as the capacity, so a write into the last 64 bytes shows in intact().
    explicit guarded(std::size_t size) : bytes(size + guard, byte(0x5A)), size(size) {}
    // Checks only the guard bytes after `size`; the bytes the library may write are not inspected
    // here.
    bool intact() const {
        return std::all_of(bytes.begin() + static_cast<long>(size), bytes.end(),
                           [](byte b) { return b == byte(0x5A); });
    }
    std::vector<byte> bytes;
    std::size_t size;
};

// Streams `input` from input offset `offset` through output buffers of `lines_size` and
// `progress_size` bytes (no progress when 0), emptying them whenever a call asks for room, in
// pieces that `next_size` picks. With `offsets` given, through the offsets call with room for
// `offsets_size` entries, collected there.
template <typename size_function>
letterruns_test::model_output stream_through(const std::string& input, std::uint64_t offset,
                                             std::size_t lines_size, std::size_t progress_size,
                                             size_function next_size,
                                             std::vector<std::uint64_t>* offsets = nullptr,
                                             std::size_t offsets_size = 0) {
    letterruns_scanner* scanner = nullptr;
    // create_at starts the scanner's input offset at `offset`, which must be a multiple of 511 for
    // the EXPECT to pass.
    EXPECT_EQ(letterruns_scanner_create_at(offset, &scanner), LETTERRUNS_OK);
    guarded<unsigned char> lines(lines_size);
    guarded<char> progress(progress_size);
    guarded<std::uint64_t> offsets_room(offsets_size);
    // With no progress wanted the pointer is null and the size 0, which the stream calls take as
    // no progress lines.
    letterruns_out_buffer out{
        lines.bytes.data(), lines_size, 0, progress_size == 0 ? nullptr : progress.bytes.data(),
        progress_size,      0};
    letterruns_offsets_buffer located{offsets_room.bytes.data(), offsets_size, 0};
    letterruns_test::model_output got;
    // Moves what the buffers hold, by their positions, into got and into the offsets vector when
    // one is given, then resets the positions so the next call has the full room again.
    const auto empty = [&] {
        got.out.append(reinterpret_cast<const char*>(out.lines), out.lines_pos);
        got.err.append(out.progress == nullptr ? "" : out.progress, out.progress_pos);
        out.lines_pos = out.progress_pos = 0;
        if (offsets != nullptr) {
            offsets->insert(offsets->end(), located.offsets, located.offsets + located.pos);
            located.pos = 0;
        }
    };
    std::size_t offset_in_input = 0;
    // Unlike in_pieces, an empty input makes no stream call here; only the end call below runs.
    while (offset_in_input < input.size()) {
        const std::size_t size = std::min(input.size() - offset_in_input, next_size());
        const std::vector<char> piece(input.begin() + static_cast<long>(offset_in_input),
                                      input.begin() + static_cast<long>(offset_in_input + size));
        letterruns_in_buffer in{piece.data(), piece.size(), 0};
        // Calls until the scanner has taken the whole piece; after a too-small answer the buffers
        // are emptied and the call is repeated from where in.pos now stands, and an OK with bytes
        // left simply calls again.
        while (in.pos < in.size) {
            const letterruns_status status =
                offsets == nullptr
                    ? letterruns_scanner_stream(scanner, &in, &out)
                    : letterruns_scanner_stream_offsets(scanner, &in, &out, &located);
            if (status == LETTERRUNS_ERROR_BUFFER_TOO_SMALL) {
                empty();
            } else {
                EXPECT_EQ(status, LETTERRUNS_OK);
            }
        }
        offset_in_input += size;
    }
    const auto end = [&] {
        return offsets == nullptr ? letterruns_scanner_stream_end(scanner, &out)
                                  : letterruns_scanner_stream_end_offsets(scanner, &out, &located);
    };
    // The end call may need room too; after one emptying it must succeed.
    if (end() == LETTERRUNS_ERROR_BUFFER_TOO_SMALL) {
        empty();
        EXPECT_EQ(end(), LETTERRUNS_OK);
    }
    // Picks up what the end call wrote, and what stream calls wrote that was never emptied.
    empty();
    EXPECT_TRUE(lines.intact() && progress.intact() && offsets_room.intact())
        << "a write past a buffer's size";
    letterruns_scanner_free(scanner);
    return got;
}

TEST(library, stream_through_fixed_buffers_of_any_size_writes_what_the_program_writes) {
    std::mt19937_64 random(19);
    std::vector<std::string> all = inputs();
    const std::size_t random_inputs = all.size();
    // The densest output there is, 510 bytes a chunk, in buffers that leave, after one chunk,
    // a little more and a little less room than one chunk needs with the kernels' scratch.
    std::string densest;
    while (densest.size() < 100000) {
        densest += "abcd.";
    }
    // Four copies of densest, each with its own lines room from the first branch below: 1022,
    // 1042, 1062 and 1082 bytes.
    all.insert(all.end(), 4, densest);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string& input = all[i];
        // From the least room that always makes progress to a few chunks' worth and more.
        const std::size_t lines_size =
            i >= random_inputs ? 510 + 512 + 20 * (i - random_inputs)
                               : LETTERRUNS_STREAM_LINES_ROOM + random() % 3 * random() % 4000;
        // Progress is left out one time in four, and stderr is then expected to be empty.
        const bool with_progress = random() % 4 != 0;
        // The expression parses as ((random() % 3) * random()) % 100, so the extra room is 0 about
        // a third of the time and otherwise below 100; the lines room above uses the same shape
        // with 4000.
        const std::size_t progress_size =
            with_progress ? LETTERRUNS_STREAM_PROGRESS_ROOM + random() % 3 * random() % 100 : 0;
        const letterruns_test::model_output got =
            stream_through(input, 0, lines_size, progress_size,
                           [&] { return 1 + random() % (random() % 3 == 0 ? 1100 : 70000); });
        const letterruns_test::model_output expected = run_model(input);
        ASSERT_EQ(got.err, with_progress ? expected.err : "") << "size " << input.size();
        ASSERT_EQ(got.out, expected.out) << "size " << input.size() << " room " << lines_size;
    }
}

// Reads whitespace-separated unsigned decimals until one fails to parse, turning the model's
// offsets text into numbers.
std::vector<std::uint64_t> decimal_lines(const std::string& text) {
    std::vector<std::uint64_t> numbers;
    std::istringstream lines(text);
    for (std::uint64_t number = 0; lines >> number;) {
        numbers.push_back(number);
    }
    return numbers;
}

// The lines of `lines`, without their newlines.
std::vector<std::string> split_lines(const std::string& lines) {
    std::vector<std::string> split;
    for (std::size_t start = 0; start < lines.size();) {
        const std::size_t end = lines.find('\n', start);
        // substr of end - start stops before the newline.
        split.push_back(lines.substr(start, end - start));
        start = end + 1;
    }
    return split;
}

TEST(library, stream_offsets_point_at_each_line_in_the_input) {
    std::mt19937_64 random(29);
    std::vector<std::string> all = inputs();
    std::string densest;
    while (densest.size() < 100000) {
        densest += "abcd.";
    }
    // One copy of the densest input, with at most 510 bytes of lines a chunk as the comment in the
    // previous test says.
    all.push_back(densest);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string& input = all[i];
        // From the least room of each that always makes progress up; from the input's start or
        // from a part's offset past the 32-bit wrap.
        const std::size_t lines_size =
            LETTERRUNS_STREAM_LINES_ROOM + random() % 3 * random() % 4000;
        const std::size_t progress_size =
            random() % 4 == 0 ? 0 : LETTERRUNS_STREAM_PROGRESS_ROOM + random() % 3 * random() % 100;
        // Exactly the least offsets room for every third input, otherwise up to 1999 entries more.
        const std::size_t offsets_size =
            LETTERRUNS_STREAM_OFFSETS_ROOM + (i % 3 == 0 ? 0 : random() % 2000);
        // Odd-indexed inputs start past the 32-bit wrap at a multiple of 511 that differs per
        // input: i = 1 gives 8405026 * 511 = 4294968286.
        const std::uint64_t start = i % 2 == 0 ? 0 : (std::uint64_t{8405025} + i) * 511;
        std::vector<std::uint64_t> offsets;
        const letterruns_test::model_output got = stream_through(
            input, start, lines_size, progress_size,
            [&] { return 1 + random() % (random() % 3 == 0 ? 1100 : 70000); }, &offsets,
            offsets_size);
        const letterruns_test::located_output expected =
            letterruns_test::run_model_with_offsets(input);
        ASSERT_EQ(got.out, expected.out) << "size " << input.size();
        if (start == 0) {  // from elsewhere, the progress totals count from there
            ASSERT_EQ(got.err, progress_size == 0 ? "" : expected.err) << "size " << input.size();
        }
        // The model's offsets count from 0, so each is shifted by the start before comparing with
        // what the scanner reports.
        std::vector<std::uint64_t> expected_offsets = decimal_lines(expected.offsets);
        for (std::uint64_t& offset : expected_offsets) {
            offset += start;
        }
        ASSERT_EQ(offsets, expected_offsets) << "size " << input.size();
        // The input's bytes at each offset are the line as written.
        const std::vector<std::string> lines = split_lines(got.out);
        ASSERT_EQ(lines.size(), offsets.size());
        for (std::size_t k = 0; k < lines.size(); ++k) {
            ASSERT_EQ(input.substr(offsets[k] - start, lines[k].size()), lines[k])
                << "line " << k << " of input size " << input.size();
        }
    }
}

TEST(library, stream_from_an_offset_gives_the_part_call_output) {
    const std::string input = make_input(letterruns_test::input_family::text, 29, 300000);
    const std::uint64_t offset = std::uint64_t{8405025} * 511;  // past the 32-bit wrap
    buffers room(input.size());
    letterruns_output whole = room.output();
    ASSERT_EQ(letterruns_scan_part(offset, input.data(), input.size(), &whole), LETTERRUNS_OK);
    // Streaming from the same wrapped offset through 5000 bytes of lines and 100 of progress, in
    // 65536-byte pieces, must give exactly the one-shot call's text, progress totals included.
    const letterruns_test::model_output got =
        stream_through(input, offset, 5000, 100, [] { return std::size_t{65536}; });
    EXPECT_EQ(got.out, std::string(reinterpret_cast<const char*>(whole.lines), whole.lines_length));
    EXPECT_EQ(got.err, std::string(whole.progress, whole.progress_length));
    letterruns_scanner* scanner = nullptr;
    // 512 is not a multiple of 511: create_at refuses it and leaves the pointer null.
    EXPECT_EQ(letterruns_scanner_create_at(512, &scanner), LETTERRUNS_ERROR_MISALIGNED_OFFSET);
    EXPECT_EQ(scanner, nullptr);
}

// Near the top of size_t the bounds do not fit: they say 0 and the calls refuse such a size,
// before they look at the data.
TEST(library, sizes_whose_bounds_do_not_fit_are_refused) {
    // The largest size this test expects the bounds to accept: ((SIZE_MAX - 64) / 512 - 1) whole
    // chunks plus 510 bytes, the most a partial chunk holds.
    const std::size_t largest_fitting = ((SIZE_MAX - 64) / 512 - 1) * 511 + 510;
    EXPECT_GE(letterruns_lines_bound(largest_fitting), largest_fitting);
    EXPECT_GT(letterruns_progress_bound(largest_fitting), 0u);
    std::vector<std::size_t> too_large = {largest_fitting + 1, SIZE_MAX};
    // Only where size_t can hold it, (2^55 - 1) * 511, a whole number of chunks, is tried as well;
    // the check keeps the product from overflowing a narrower size_t.
    if (SIZE_MAX / 511 >= (std::uint64_t{1} << 55) - 1) {
        too_large.push_back(static_cast<std::size_t>(((std::uint64_t{1} << 55) - 1) * 511));
    }
    // One real byte backs each huge size, so any read of the data would go past it; the calls must
    // refuse on the size alone.
    const char byte = 'a';
    std::vector<unsigned char> lines(64);
    letterruns_scanner* scanner = nullptr;
    ASSERT_EQ(letterruns_scanner_create(&scanner), LETTERRUNS_OK);
    for (const std::size_t size : too_large) {
        EXPECT_EQ(letterruns_lines_bound(size), 0u) << size;
        EXPECT_EQ(letterruns_progress_bound(size), 0u) << size;
        letterruns_output output{lines.data(), lines.size(), 0, nullptr, 0, 0};
        EXPECT_EQ(letterruns_scan_part(0, &byte, size, &output), LETTERRUNS_ERROR_TOO_LARGE);
        EXPECT_EQ(letterruns_scanner_feed(scanner, &byte, size, &output),
                  LETTERRUNS_ERROR_TOO_LARGE);
    }
    letterruns_scanner_free(scanner);
}

// With a partial chunk waiting, an input size whose sum with it wraps is refused before the
// input is read, whether progress lines are wanted or not, with or without offsets.
TEST(library, stream_refuses_sizes_that_wrap_with_the_waiting_bytes) {
    const std::string input(300, 'a');
    // Twice the least room, so no stream call here is refused for room and a refusal can only come
    // from the size.
    std::vector<unsigned char> lines(2 * LETTERRUNS_STREAM_LINES_ROOM);
    std::vector<char> progress(2 * LETTERRUNS_STREAM_PROGRESS_ROOM);
    std::vector<std::uint64_t> entries(LETTERRUNS_STREAM_OFFSETS_ROOM);
    for (const bool wants_progress : {true, false}) {
        for (const bool with_offsets : {false, true}) {
            letterruns_scanner* scanner = nullptr;
            ASSERT_EQ(letterruns_scanner_create(&scanner), LETTERRUNS_OK);
            letterruns_out_buffer out{lines.data(),
                                      lines.size(),
                                      0,
                                      wants_progress ? progress.data() : nullptr,
                                      wants_progress ? progress.size() : 0,
                                      0};
            letterruns_offsets_buffer offsets{entries.data(), entries.size(), 0};
            const auto stream = [&](letterruns_in_buffer& in) {
                return with_offsets
                           ? letterruns_scanner_stream_offsets(scanner, &in, &out, &offsets)
                           : letterruns_scanner_stream(scanner, &in, &out);
            };
            const std::string where = std::string(wants_progress ? "with" : "without") +
                                      " progress, " + (with_offsets ? "with" : "without") +
                                      " offsets";
            letterruns_in_buffer in{input.data(), input.size(), 0};
            // 300 bytes are less than a chunk: all of them are taken and wait, writing nothing.
            ASSERT_EQ(stream(in), LETTERRUNS_OK) << where;
            ASSERT_EQ(in.pos, input.size()) << where;
            // Sizes whose sum with the 300 waiting bytes passes SIZE_MAX: SIZE_MAX - 299 is the
            // least, as 300 + (SIZE_MAX - 299) = SIZE_MAX + 1; the last row starts at position 5
            // and still wraps.
            const letterruns_in_buffer wrapping[] = {
                {input.data(), SIZE_MAX - input.size() + 1, 0},
                {input.data(), SIZE_MAX, 0},
                {input.data(), SIZE_MAX, 5},
            };
            for (const letterruns_in_buffer& bad : wrapping) {
                letterruns_in_buffer call = bad;
                EXPECT_EQ(stream(call), LETTERRUNS_ERROR_TOO_LARGE)
                    << bad.size << " from " << bad.pos << ", " << where;
                // A refused call leaves its input position where it was, 0 or 5.
                EXPECT_EQ(call.pos, bad.pos) << where;
                EXPECT_EQ(out.lines_pos, 0u) << where;
                EXPECT_EQ(out.progress_pos, 0u) << where;
                EXPECT_EQ(offsets.pos, 0u) << where;
            }
            // The waiting bytes are intact: the next piece completes their chunk.
            const std::string rest(211, 'b');
            in = {rest.data(), rest.size(), 0};
            // 300 + 211 = 511, so the rest completes exactly one chunk; the total after stream_end
            // is 511 and the lines are read from the buffer by lines_pos, as nothing was emptied.
            ASSERT_EQ(stream(in), LETTERRUNS_OK) << where;
            ASSERT_EQ(letterruns_scanner_stream_end(scanner, &out), LETTERRUNS_OK) << where;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(lines.data()), out.lines_pos),
                      std::string(54, 'b') + "\n")
                << where;
            EXPECT_EQ(letterruns_scanner_total(scanner), 511u) << where;
            letterruns_scanner_free(scanner);
        }
    }
}

TEST(library, counts_are_the_sizes_the_scans_write) {
    std::mt19937_64 random(31);
    letterruns_scanner* scanner = nullptr;
    // One scanner for all inputs, started at 511 * 7 = 3577; the total check at the end of each
    // input expects 3577 plus the input's size, so count_end must bring the scanner back to 3577.
    ASSERT_EQ(letterruns_scanner_create_at(511 * 7, &scanner), LETTERRUNS_OK);
    for (const std::string& input : inputs()) {
        const letterruns_test::model_output expected = run_model(input);
        // Parts cut at multiples of 511, counted; each against the part call's output.
        letterruns_sizes parts{0, 0};
        std::size_t offset = 0;
        do {
            // Sizes as in the parts test: whole chunks, zero included, with only the last part cut
            // short.
            const std::size_t size = std::min(
                input.size() - offset, 511 * (random() % 3 == 0 ? random() % 4 : random() % 300));
            const std::vector<unsigned char> part(input.begin() + static_cast<long>(offset),
                                                  input.begin() + static_cast<long>(offset + size));
            // 9 in both fields, so a call that left a field unset cannot match the lengths the
            // scan writes.
            letterruns_sizes sizes{9, 9};
            ASSERT_EQ(letterruns_count_part(offset, part.data(), part.size(), &sizes),
                      LETTERRUNS_OK);
            buffers room(size);
            letterruns_output output = room.output();
            ASSERT_EQ(letterruns_scan_part(offset, part.data(), part.size(), &output),
                      LETTERRUNS_OK);
            ASSERT_EQ(sizes.lines, output.lines_length) << "offset " << offset;
            ASSERT_EQ(sizes.progress, output.progress_length) << "offset " << offset;
            parts.lines += sizes.lines;
            parts.progress += sizes.progress;
            offset += size;
        } while (offset < input.size());
        // The parts' counts add up to the model's whole output, since the parts were cut at chunk
        // boundaries.
        EXPECT_EQ(parts.lines, expected.out.size());
        EXPECT_EQ(parts.progress, expected.err.size());
        // A scanner counting pieces of any size, from an offset, against the part call's output.
        buffers room(input.size());
        letterruns_output whole = room.output();
        // The scanner's counts are checked against one scan_part from the same start, 3577, so
        // their progress totals agree.
        ASSERT_EQ(letterruns_scan_part(511 * 7, input.data(), input.size(), &whole), LETTERRUNS_OK);
        letterruns_sizes pieces{0, 0};
        for (offset = 0; offset < input.size();) {
            const std::size_t size = std::min<std::size_t>(
                input.size() - offset, 1 + random() % (random() % 3 == 0 ? 1100 : 70000));
            const std::vector<unsigned char> piece(
                input.begin() + static_cast<long>(offset),
                input.begin() + static_cast<long>(offset + size));
            letterruns_sizes sizes{9, 9};
            ASSERT_EQ(letterruns_scanner_count(scanner, piece.data(), piece.size(), &sizes),
                      LETTERRUNS_OK);
            pieces.lines += sizes.lines;
            pieces.progress += sizes.progress;
            offset += size;
        }
        // Whatever count_end reports for the waiting partial chunk is added to the pieces' counts.
        letterruns_sizes last{9, 9};
        ASSERT_EQ(letterruns_scanner_count_end(scanner, &last), LETTERRUNS_OK);
        EXPECT_EQ(pieces.lines + last.lines, whole.lines_length) << "size " << input.size();
        EXPECT_EQ(pieces.progress + last.progress, whole.progress_length)
            << "size " << input.size();
        // The total is taken modulo 2^32.
        EXPECT_EQ(letterruns_scanner_total(scanner),
                  static_cast<std::uint32_t>(511 * 7 + input.size()));
    }
    letterruns_scanner_free(scanner);
}

// Every input offset fits in 64 bits. The last start that leaves a whole chunk below 2^64 is
// 2^64 - 513, with 513 bytes left: each call that takes input takes them, in one piece or two,
// and refuses a byte more with nothing changed; a part or a scanner refuses the one later start,
// 2^64 - 2. The offsets of the lines are the model's from there, none wrapped.
TEST(library, input_offsets_past_two_to_the_64_are_refused) {
    // Computed by unsigned wraparound: 0 - 513 is 2^64 - 513.
    constexpr std::uint64_t last_start = std::uint64_t{0} - 513;
    static_assert(last_start % 511 == 0 && (last_start + 511) % 511 == 0);
    const std::uint64_t too_late = last_start + 511;
    // 513 bytes, one whole chunk and 2 more, with a '.' at 300; the test expects two line offsets
    // from the model for them.
    std::string input(513, 'x');
    input[300] = '.';
    const std::vector<unsigned char> bytes(input.begin(), input.end());
    // The 32-bit total at that start, which the scanner reports until a chunk completes.
    const auto start_total = static_cast<std::uint32_t>(last_start);

    using call = letterruns_status (*)(letterruns_scanner*, const unsigned char*, std::size_t);
    // Three ways for a scanner to take input, each returning only a status so the same sequence
    // can run through each.
    const struct {
        const char* name;
        call take;
    } calls[] = {
        {"feed",
         [](letterruns_scanner* scanner, const unsigned char* data, std::size_t size) {
             // Room sized for the piece itself, so a refusal is about the offset, not about room.
             buffers room(size);
             letterruns_output output = room.output();
             return letterruns_scanner_feed(scanner, data, size, &output);
         }},
        {"count",
         [](letterruns_scanner* scanner, const unsigned char* data, std::size_t size) {
             letterruns_sizes sizes{};
             return letterruns_scanner_count(scanner, data, size, &sizes);
         }},
        {"stream",
         [](letterruns_scanner* scanner, const unsigned char* data, std::size_t size) {
             std::vector<unsigned char> lines(4096);
             letterruns_in_buffer in{data, size, 0};
             letterruns_out_buffer out{lines.data(), lines.size(), 0, nullptr, 0, 0};
             const letterruns_status status = letterruns_scanner_stream(scanner, &in, &out);
             // Here stream takes all or nothing: every byte on OK, none on a refusal.
             EXPECT_EQ(in.pos, status == LETTERRUNS_OK ? size : 0u);
             return status;
         }},
    };
    for (const auto& one : calls) {
        letterruns_scanner* scanner = nullptr;
        ASSERT_EQ(letterruns_scanner_create_at(last_start, &scanner), LETTERRUNS_OK);
        // 514 bytes would end past 2^64; the refusal leaves the scanner unchanged.
        EXPECT_EQ(one.take(scanner, bytes.data(), 514), LETTERRUNS_ERROR_TOO_LARGE) << one.name;
        // 500 bytes fit and, being less than a chunk, only wait.
        EXPECT_EQ(one.take(scanner, bytes.data(), 500), LETTERRUNS_OK) << one.name;
        // 500 waiting + 14 = 514 passes the limit too, so the check counts the waiting bytes, and
        // the total is still the start's.
        EXPECT_EQ(one.take(scanner, bytes.data(), 14), LETTERRUNS_ERROR_TOO_LARGE) << one.name;
        EXPECT_EQ(letterruns_scanner_total(scanner), start_total) << one.name;
        // 500 + 13 = 513: one chunk completes, adding 511 to the total, and 2 bytes wait.
        EXPECT_EQ(one.take(scanner, bytes.data(), 13), LETTERRUNS_OK) << one.name;
        EXPECT_EQ(letterruns_scanner_total(scanner), start_total + 511) << one.name;
        // One byte more would again make 514; an empty piece is still taken.
        EXPECT_EQ(one.take(scanner, bytes.data(), 1), LETTERRUNS_ERROR_TOO_LARGE) << one.name;
        EXPECT_EQ(one.take(scanner, bytes.data(), 0), LETTERRUNS_OK) << one.name;
        letterruns_scanner_free(scanner);
    }

    // A finished input's next one starts at the start again, with all 513 bytes.
    letterruns_scanner* scanner = nullptr;
    ASSERT_EQ(letterruns_scanner_create_at(last_start, &scanner), LETTERRUNS_OK);
    // Two whole inputs on one scanner: the second is taken only if finish returned the scanner to
    // last_start.
    for (int input_number = 0; input_number < 2; ++input_number) {
        buffers room(513);
        letterruns_output output = room.output();
        EXPECT_EQ(letterruns_scanner_feed(scanner, bytes.data(), 513, &output), LETTERRUNS_OK);
        EXPECT_EQ(letterruns_scanner_finish(scanner, &output), LETTERRUNS_OK);
    }
    letterruns_scanner_free(scanner);

    std::vector<std::uint64_t> offsets;
    // 700-byte pieces, so all 513 bytes go in one piece, with 4096 bytes of lines room and 4096
    // entries.
    const letterruns_test::model_output got = stream_through(
        input, last_start, 4096, 0, [] { return std::size_t{700}; }, &offsets, 4096);
    const letterruns_test::located_output expected = letterruns_test::run_model_with_offsets(input);
    EXPECT_EQ(got.out, expected.out);
    std::vector<std::uint64_t> expected_offsets = decimal_lines(expected.offsets);
    ASSERT_EQ(expected_offsets.size(), 2u);
    for (std::uint64_t& offset : expected_offsets) {
        offset += last_start;
    }
    EXPECT_EQ(offsets, expected_offsets);

    // Room for 514 bytes, so the refusals below are about the offset, not about room.
    buffers room(514);
    letterruns_output output = room.output();
    letterruns_sizes sizes{};
    EXPECT_EQ(letterruns_scan_part(last_start, bytes.data(), 514, &output),
              LETTERRUNS_ERROR_TOO_LARGE);
    EXPECT_EQ(letterruns_count_part(last_start, bytes.data(), 514, &sizes),
              LETTERRUNS_ERROR_TOO_LARGE);
    EXPECT_EQ(letterruns_scan_part(last_start, bytes.data(), 513, &output), LETTERRUNS_OK);
    EXPECT_EQ(output.lines_length, expected.out.size());
    EXPECT_EQ(letterruns_count_part(last_start, bytes.data(), 513, &sizes), LETTERRUNS_OK);
    EXPECT_EQ(sizes.lines, expected.out.size());
    // too_late is 2^64 - 2: no part may start there, not even an empty one for count_part, and
    // create_at refuses it as too large.
    EXPECT_EQ(letterruns_scan_part(too_late, bytes.data(), 1, &output), LETTERRUNS_ERROR_TOO_LARGE);
    EXPECT_EQ(letterruns_count_part(too_late, bytes.data(), 0, &sizes), LETTERRUNS_ERROR_TOO_LARGE);
    EXPECT_EQ(letterruns_scanner_create_at(too_late, &scanner), LETTERRUNS_ERROR_TOO_LARGE);
    EXPECT_EQ(scanner, nullptr);
}

TEST(library, cpp_face_matches_the_c_calls) {
    const std::string input = make_input(letterruns_test::input_family::border_runs, 5, 30000);
    const auto bytes = std::as_bytes(std::span(input));
    const letterruns_test::model_output expected = run_model(input);
    // One-shot extraction of the whole input must give the model's stdout and stderr.
    const letterruns::scanned_text whole = letterruns::extract(bytes);
    EXPECT_EQ(whole.lines, expected.out);
    EXPECT_EQ(whole.progress, expected.err);

    letterruns::scanner scanner;
    letterruns::scanned_text pieces;
    // A split at 1000, not a multiple of 511, falls inside the second chunk, so the scanner must
    // carry that chunk's first bytes across the two feeds.
    scanner.feed(bytes.first(1000), pieces);
    scanner.feed(bytes.subspan(1000), pieces);
    scanner.finish(pieces);
    EXPECT_EQ(pieces.lines, expected.out);
    EXPECT_EQ(pieces.progress, expected.err);

    // The streaming call with offsets, through buffers emptied when it asks.
    letterruns::scanner located(511 * 3);
    // A std::string used as the lines buffer, cast to unsigned char for the C struct; there is no
    // progress buffer.
    std::string lines(LETTERRUNS_STREAM_LINES_ROOM, '\0');
    std::vector<std::uint64_t> entries(LETTERRUNS_STREAM_OFFSETS_ROOM);
    letterruns_out_buffer out{
        reinterpret_cast<unsigned char*>(lines.data()), lines.size(), 0, nullptr, 0, 0};
    letterruns_offsets_buffer offsets{entries.data(), entries.size(), 0};
    std::string streamed;
    std::vector<std::uint64_t> streamed_offsets;
    // Moves the lines and entries out by their positions and resets both, so the next call has
    // full room.
    const auto empty = [&] {
        streamed.append(lines, 0, out.lines_pos);
        streamed_offsets.insert(streamed_offsets.end(), entries.begin(),
                                entries.begin() + static_cast<long>(offsets.pos));
        out.lines_pos = offsets.pos = 0;
    };
    std::vector<std::uint64_t> expected_offsets =
        decimal_lines(letterruns_test::run_model_with_offsets(input).offsets);
    for (std::uint64_t& offset : expected_offsets) {
        offset += 511 * 3;
    }
    // Declared outside the rounds so that afterwards it still holds a fully taken buffer for the
    // throw check below.
    letterruns_in_buffer in{};
    // Twice: a finished input's next one counts from the start offset again.
    for (int round = 0; round < 2; ++round) {
        in = {input.data(), input.size(), 0};
        while (in.pos < in.size) {
            // A false result is treated as a request for room: the buffers are emptied and the
            // call is made again.
            if (!located.stream(in, out, offsets)) {
                empty();
            }
        }
        if (!located.stream_end(out, offsets)) {
            empty();
            EXPECT_TRUE(located.stream_end(out, offsets));
        }
        empty();
        EXPECT_EQ(streamed, expected.out);
        EXPECT_EQ(streamed_offsets, expected_offsets);
        streamed.clear();
        streamed_offsets.clear();
    }
    // With the offsets position past its size the C++ call throws invalid_argument instead of
    // returning a status.
    offsets.pos = entries.size() + 1;
    EXPECT_THROW(located.stream(in, out, offsets), std::invalid_argument);
    // 5 is not a multiple of 511, so the constructor throws.
    EXPECT_THROW(letterruns::scanner(5), std::invalid_argument);

    const letterruns_sizes counted = letterruns::count_part(0, bytes);
    EXPECT_EQ(counted.lines, expected.out.size());
    EXPECT_EQ(counted.progress, expected.err.size());
    letterruns::scanner counting;
    // 700 bytes end inside the second chunk, so the counts must carry the partial chunk into the
    // next call.
    const letterruns_sizes first = counting.count(bytes.first(700));
    const letterruns_sizes rest = counting.count(bytes.subspan(700));
    const letterruns_sizes last = counting.count_end();
    EXPECT_EQ(first.lines + rest.lines + last.lines, expected.out.size());
    // An offset of 5 is not a multiple of 511, so the count_part call throws.
    EXPECT_THROW(letterruns::count_part(5, bytes), std::invalid_argument);

    EXPECT_THROW(letterruns::scan_part(1, bytes), std::invalid_argument);
    EXPECT_EQ(letterruns::version(), LETTERRUNS_TEST_VERSION);
    // The kernel's name must not be empty.
    EXPECT_FALSE(letterruns::kernel().empty());
}

}  // namespace
