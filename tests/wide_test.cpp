// Wide runs (UTF-16LE letters at both alignments): the rule on a table of small inputs, every
// kernel's masks and the wide scanner against the model on seeded inputs in pieces of odd sizes
// through rooms of every size, offsets past 2^32, and the C calls' rooms and refusals. Pieces
// live in buffers of their exact size, and rooms have guard bytes past them.
#include <gtest/gtest.h>

#include <algorithm>

#include <letterruns/letterruns.h>
#include <cstdint>
#include <cstring>
#include <letterruns/letterruns.hpp>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/scan.hpp"
#include "engine/wide.hpp"
#include "model/wide_model.hpp"

namespace {

using namespace std::string_literals;

// Text as Windows keeps it: each byte followed by 0x00.
std::string wide(std::string_view text) {
    // For example, "ab" gives the four bytes 'a', 0, 'b', 0.
    std::string out;
    for (const char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

// A named input with the runs it must give: each run's offset is the byte of its first letter, and
// its text is the letters without their zero bytes.
struct rule_case {
    const char* name;
    std::string input;
    std::vector<wide_model_run> runs;
};

// Expected runs written by hand from the rule.
std::vector<rule_case> rule_cases() {
    // In both_alignments "even" takes bytes 0 to 7 and 0x01 sits at 8, so "oddly" starts at the
    // odd offset 9 and ends at 18; wide("1") takes 19 and 20 and "more" starts at 21. Three
    // letters give no run and four give one. In runs_split_by_a_zero_unit the zero unit at 8 and 9
    // moves "efgh" to 10. In brackets_and_digits the four characters just outside A-Z and a-z take
    // bytes 0 to 7, so "AZaz" starts at 8.
    return {
        {"windows", wide("Windows"), {{0, "Windows"}}},
        {"three_letters", wide("abc"), {}},
        {"four_letters", wide("abcd"), {{0, "abcd"}}},
        {"odd_alignment", "\x01" + wide("Text"), {{1, "Text"}}},
        {"letters_0x80_to_0xff", wide("\x80\xff\xe9t"), {{0, "\x80\xff\xe9t"}}},
        {"high_byte_not_zero",
         "W\0i\0n\x01"
         "d\0o\0"s,
         {}},
        {"separator_unit", wide("ab1defg"), {{6, "defg"}}},
        {"last_letter_needs_its_zero", wide("abc") + "d", {}},
        {"last_letter_with_its_zero", wide("abcd"), {{0, "abcd"}}},
        {"both_alignments",
         wide("even") + "\x01" + wide("oddly") + wide("1") + wide("more"),
         {{0, "even"}, {9, "oddly"}, {21, "more"}}},
        {"narrow_text_is_not_wide", "Windows Windows", {}},
        {"zeros_between_letters", "A\0\0B\0C\0D\0E\0"s, {{3, "BCDE"}}},
        {"runs_split_by_a_zero_unit",
         wide("abcd") + "\0\0"s + wide("efgh"),
         {{0, "abcd"}, {10, "efgh"}}},
        {"brackets_and_digits", wide("@[`{") + wide("AZaz09"), {{8, "AZaz"}}},
        {"empty", "", {}},
    };
}

// The letters of each run followed by a newline, as the scanners write them: runs "abcd" and
// "efgh" give "abcd\nefgh\n".
std::string text_of(const std::vector<wide_model_run>& runs) {
    std::string text;
    for (const wide_model_run& run : runs) {
        text += run.text + '\n';
    }
    return text;
}

std::vector<std::uint64_t> offsets_of(const std::vector<wide_model_run>& runs) {
    std::vector<std::uint64_t> offsets;
    for (const wide_model_run& run : runs) {
        offsets.push_back(run.offset);
    }
    return offsets;
}

// Seeded inputs full of what matters: wide words of 1 to 80 letters at either alignment (some of
// them 0x80-0xFF), stray zeros, narrow text and random bytes.
std::string wide_input(std::uint64_t seed, std::size_t size) {
    std::mt19937_64 random(seed);
    std::string input;
    while (input.size() < size) {
        // Cases 0 and 1 both make a word, so words are a third of the draws.
        switch (random() % 6) {
            case 0:
            case 1: {
                // Most words have 1 to 7 letters, around the four-letter least; one draw in four
                // allows up to 80.
                const std::size_t letters = 1 + random() % (random() % 4 == 0 ? 80 : 7);
                for (std::size_t i = 0; i < letters; ++i) {
                    const std::uint64_t pick = random() % 10;
                    // One letter in ten is a byte from 0x80 to 0xFF, which the rule counts as a
                    // letter; of the rest, four in ten are lower case and five in ten upper case.
                    input += pick == 0 ? static_cast<char>(0x80 + random() % 128)
                                       : static_cast<char>((pick < 5 ? 'a' : 'A') + random() % 26);
                    input += '\0';
                }
                break;
            }
            case 2:
                // An odd count of zeros shifts the alignment of whatever follows.
                input.append(1 + random() % 3, '\0');
                break;
            case 3:
                input += static_cast<char>(random() % 256);
                break;
            case 4:
                input += "Narrow text, 1234";
                break;
            default:
                for (std::uint64_t i = random() % 9; i > 0; --i) {
                    input += static_cast<char>(random() % 256);
                }
        }
    }
    // resize cuts the last addition, so the input may end in the middle of a letter unit.
    input.resize(size);
    return input;
}

// The runs a wide scanner with `masks` gives for `input` at `offset`, fed in pieces of sizes
// from `random` (each in a buffer of its exact size) through rooms of `text_room` and
// `offsets_room`, each emptied when a call leaves less than one step's room.
struct streamed {
    std::string text;
    std::vector<std::uint64_t> offsets;
};

streamed stream_with(letterruns::wide_mask_function masks, const std::string& input,
                     std::uint64_t offset, std::mt19937_64& random, std::size_t largest_piece,
                     std::size_t text_room, std::size_t offsets_room) {
    letterruns::wide_scanner scanner(masks, offset);
    streamed got;
    std::vector<std::uint8_t> text(text_room);
    std::vector<std::uint64_t> offsets(offsets_room);
    std::size_t text_pos = 0;
    std::size_t offsets_pos = 0;
    const auto empty = [&] {
        got.text.append(reinterpret_cast<const char*>(text.data()), text_pos);
        got.offsets.insert(got.offsets.end(), offsets.begin(),
                           offsets.begin() + static_cast<std::ptrdiff_t>(offsets_pos));
        text_pos = offsets_pos = 0;
    };
    std::size_t at = 0;
    while (at < input.size()) {
        const std::size_t size = std::min(input.size() - at, 1 + random() % largest_piece);
        const std::vector<std::uint8_t> piece(
            input.begin() + static_cast<std::ptrdiff_t>(at),
            input.begin() + static_cast<std::ptrdiff_t>(at + size));
        std::size_t taken = 0;
        while (taken < size) {
            // The rooms are emptied only when either falls below the scanner's least room for one
            // step, so small rooms fill close to their edge before each emptying.
            if (text_room - text_pos < letterruns::wide_text_room ||
                offsets_room - offsets_pos < letterruns::wide_offsets_room) {
                empty();
            }
            const letterruns::wide_written written = scanner.stream(
                piece.data() + taken, size - taken, text.data() + text_pos, text_room - text_pos,
                offsets.data() + offsets_pos, offsets_room - offsets_pos);
            // A call that takes no bytes would repeat for ever, so the failure is recorded and the
            // output so far returned.
            EXPECT_GT(written.consumed, 0u);
            if (written.consumed == 0) {
                return got;
            }
            taken += written.consumed;
            text_pos += written.text;
            offsets_pos += written.offsets;
        }
        at += size;
    }
    empty();
    // finish writes any run still open at the end of input into the start of both rooms, which
    // empty() has just cleared; its counts become the positions for the last empty().
    const letterruns::wide_written last = scanner.finish(text.data(), offsets.data());
    text_pos = last.text;
    offsets_pos = last.offsets;
    empty();
    return got;
}

// The model must match each case, and every kernel, fed pieces of 1 to 3 bytes through rooms of
// 128 text bytes and 16 offsets, must give the same text and offsets.
TEST(wide, rule_table_against_the_model_and_the_library) {
    for (const rule_case& c : rule_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wide_model_runs(c.input), c.runs);
        for (const letterruns::scan_kernel kernel : letterruns::available_kernels()) {
            SCOPED_TRACE(std::string(letterruns::kernel_name(kernel)));
            std::mt19937_64 random(1);
            const streamed got =
                stream_with(letterruns::wide_masks(kernel), c.input, 0, random, 3, 128, 16);
            EXPECT_EQ(got.text, text_of(c.runs));
            EXPECT_EQ(got.offsets, offsets_of(c.runs));
        }
    }
}

TEST(wide, every_byte_value_before_a_zero) {
    // Byte b at offset 0 and offset 65 (a block's last byte, its zero in the next block).
    for (int b = 0; b < 256; ++b) {
        std::string input(200, '\x01');
        for (const std::size_t at : {std::size_t{0}, std::size_t{63}, std::size_t{127}}) {
            // Each of the three places gets b, a zero, then "abc" wide, 8 bytes in all, so b makes
            // a four-letter run exactly when it is a letter. At 63 and 127 the byte after b lies
            // in the next 64-byte block.
            input.replace(at, 8, std::string{static_cast<char>(b), '\0'} + wide("abc"));
        }
        const std::vector<wide_model_run> expected = wide_model_runs(input);
        // Bytes from 0x80 up count as letters, as in the rule table.
        const bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b >= 0x80;
        // Three runs, one for each place, or none.
        ASSERT_EQ(expected.size(), letter ? 3u : 0u) << b;
        for (const letterruns::scan_kernel kernel : letterruns::available_kernels()) {
            std::mt19937_64 random(2);
            const streamed got =
                stream_with(letterruns::wide_masks(kernel), input, 0, random, 500, 4096, 64);
            EXPECT_EQ(got.text, text_of(expected)) << letterruns::kernel_name(kernel) << " " << b;
            EXPECT_EQ(got.offsets, offsets_of(expected)) << letterruns::kernel_name(kernel);
        }
    }
}

// The scalar masks are the reference: every kernel is given the same blocks of 64 bytes and must
// give the same 64-bit mask for each block.
TEST(wide, every_kernels_masks_agree_with_the_scalar_ones) {
    std::mt19937_64 random(3);
    for (int round = 0; round < 300; ++round) {
        const std::size_t blocks = 1 + random() % 70;
        // The input is one byte longer than the blocks passed, so the byte after the last block is
        // there to be read.
        const std::string input = wide_input(random(), blocks * 64 + 1);
        const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
        std::vector<std::uint64_t> expected(blocks);
        letterruns::wide_masks_scalar(data, blocks, expected.data());
        for (const letterruns::scan_kernel kernel : letterruns::available_kernels()) {
            std::vector<std::uint64_t> got(blocks);
            letterruns::wide_masks(kernel)(data, blocks, got.data());
            ASSERT_EQ(got, expected) << letterruns::kernel_name(kernel) << " round " << round;
        }
    }
}

TEST(wide, every_kernel_in_odd_pieces_through_any_room_matches_the_model) {
    std::mt19937_64 random(4);
    // Pieces of odd sizes cut runs of both alignments; rooms from the least up; offsets past 2^32.
    struct setting {
        std::size_t largest_piece;
        std::size_t text_room;
        std::size_t offsets_room;
        std::uint64_t offset;
    };
    // Single-byte pieces go through rooms of 128 and 16; offsets start just below 2^32 so that
    // runs cross it, just past it, and far past it at 5 << 40.
    const setting settings[] = {
        {1, 128, 16, 0},
        {7, 128, 16, (std::uint64_t{1} << 32) - 5},
        {131, 129, 17, 0},
        {333, 300, 40, (std::uint64_t{1} << 32) + 1},
        {4099, 1000, 100, std::uint64_t{5} << 40},
        {100001, 1 << 20, 1 << 16, 3},
    };
    for (int seed = 0; seed < 60; ++seed) {
        // One seed in ten, 6 of the 60, gets up to 300000 bytes; the rest get under 5000.
        const std::size_t size = seed % 10 == 0 ? 1 + random() % 300000 : random() % 5000;
        const std::string input = wide_input(static_cast<std::uint64_t>(seed), size);
        // Settings are taken in turn by seed: seed 7 uses the second, seed 12 the first.
        const setting& s = settings[static_cast<std::size_t>(seed) % std::size(settings)];
        const std::vector<wide_model_run> expected = wide_model_runs(input, s.offset);
        for (const letterruns::scan_kernel kernel : letterruns::available_kernels()) {
            const streamed got = stream_with(letterruns::wide_masks(kernel), input, s.offset,
                                             random, s.largest_piece, s.text_room, s.offsets_room);
            ASSERT_EQ(got.text, text_of(expected))
                << letterruns::kernel_name(kernel) << " seed " << seed;
            ASSERT_EQ(got.offsets, offsets_of(expected))
                << letterruns::kernel_name(kernel) << " seed " << seed;
        }
    }
}

TEST(wide, a_run_longer_than_the_rooms_comes_whole_across_calls) {
    // The run is 100000 letters against a text room of 128, so it must come through many calls and
    // still arrive as one run.
    const std::string letters(100000, 'x');
    const std::string input = "\x01" + wide(letters) + "\x01\x02" + wide("tail");
    for (const letterruns::scan_kernel kernel : letterruns::available_kernels()) {
        std::mt19937_64 random(5);
        const streamed got =
            stream_with(letterruns::wide_masks(kernel), input, 10, random, 1000, 128, 16);
        EXPECT_EQ(got.text, letters + "\ntail\n");
        // "x" starts 1 byte in, at 10 + 1 = 11; after its 200000 bytes and the two bytes 0x01
        // 0x02, "tail" starts at 10 + 1 + 200000 + 2.
        EXPECT_EQ(got.offsets, (std::vector<std::uint64_t>{11, 10 + 1 + 200000 + 2}));
    }
}

// The C calls, with the kernel this CPU uses.
struct rooms {
    // Rooms whose vectors are 64 entries longer than the sizes given to the library, filled with
    // 0xA5 bytes and 0xA5A5 offsets; guards_intact checks that nothing was written past the given
    // sizes.
    explicit rooms(std::size_t text_size, std::size_t offsets_size)
        : text(text_size + guard, 0xA5), offsets(offsets_size + guard, 0xA5A5) {
        // The buffers cover only the sizes asked for, with positions starting at 0.
        text_buffer = {text.data(), text_size, 0};
        offsets_buffer = {offsets.data(), offsets_size, 0};
    }
    bool guards_intact() const {
        for (std::size_t i = text_buffer.size; i < text.size(); ++i) {
            if (text[i] != 0xA5) {
                return false;
            }
        }
        for (std::size_t i = offsets_buffer.size; i < offsets.size(); ++i) {
            if (offsets[i] != 0xA5A5) {
                return false;
            }
        }
        return true;
    }
    // What the calls have written so far.
    std::string written_text() const {
        return std::string(reinterpret_cast<const char*>(text.data()), text_buffer.pos);
    }
    std::vector<std::uint64_t> written_offsets() const {
        return std::vector<std::uint64_t>(
            offsets.begin(), offsets.begin() + static_cast<std::ptrdiff_t>(offsets_buffer.pos));
    }
    static constexpr std::size_t guard = 64;
    std::vector<unsigned char> text;
    std::vector<std::uint64_t> offsets;
    letterruns_text_buffer text_buffer{};
    letterruns_offsets_buffer offsets_buffer{};
};

TEST(wide_library, one_shot_call_in_bounds_of_its_size_matches_the_model) {
    for (int seed = 0; seed < 40; ++seed) {
        const std::string input = wide_input(static_cast<std::uint64_t>(seed) + 100,
                                             static_cast<std::size_t>(seed) * 997 % 20000);
        // The densest input: 4-letter runs a byte apart, which the bounds are made for.
        const std::string dense = [&] {
            std::string d;
            // Each step adds 9 bytes, four wide letters and a 0x01, and stops when 9 more would
            // pass the input's size, so dense is never longer than input.
            while (d.size() + 9 <= input.size()) {
                d += wide("abcd") + "\x01";
            }
            return d;
        }();
        for (const std::string& bytes : {input, dense}) {
            // Offsets 2^32 + seed put every run past 2^32.
            const std::uint64_t offset = (std::uint64_t{1} << 32) + static_cast<unsigned>(seed);
            // The rooms are exactly the bounds the library gives for this size.
            rooms r(letterruns_wide_text_bound(bytes.size()),
                    letterruns_wide_offsets_bound(bytes.size()));
            // A copy of exact size, so its allocation has no bytes past the input.
            const std::vector<unsigned char> piece(bytes.begin(), bytes.end());
            ASSERT_EQ(letterruns_wide_runs(offset, piece.data(), piece.size(), &r.text_buffer,
                                           &r.offsets_buffer),
                      LETTERRUNS_OK);
            const std::vector<wide_model_run> expected = wide_model_runs(bytes, offset);
            EXPECT_EQ(r.written_text(), text_of(expected));
            EXPECT_EQ(r.written_offsets(), offsets_of(expected));
            EXPECT_TRUE(r.guards_intact());
        }
    }
}

TEST(wide_library, cpp_face_gives_the_models_runs) {
    for (int seed = 0; seed < 10; ++seed) {
        const std::string input = wide_input(static_cast<std::uint64_t>(seed) + 300,
                                             static_cast<std::size_t>(seed) * 3001);
        const letterruns::wide_text got = letterruns::wide_runs(
            std::as_bytes(std::span(input.data(), input.size())), std::uint64_t{1} << 32);
        const std::vector<wide_model_run> expected = wide_model_runs(input, std::uint64_t{1} << 32);
        EXPECT_EQ(got.text, text_of(expected));
        EXPECT_EQ(got.offsets, offsets_of(expected));
    }
}

TEST(wide_library, stream_through_the_least_rooms_matches_the_model) {
    std::mt19937_64 random(6);
    letterruns_wide_scanner* scanner = nullptr;
    // The scanner counts offsets from 2^33, used again for the model below.
    ASSERT_EQ(letterruns_wide_scanner_create(std::uint64_t{1} << 33, &scanner), LETTERRUNS_OK);
    for (int seed = 0; seed < 12; ++seed) {
        const std::string input = wide_input(static_cast<std::uint64_t>(seed) + 200,
                                             static_cast<std::size_t>(random() % 30000));
        // Both rooms are exactly the least the streaming call takes.
        rooms r(LETTERRUNS_WIDE_TEXT_ROOM, LETTERRUNS_WIDE_OFFSETS_ROOM);
        std::string text;
        std::vector<std::uint64_t> offsets;
        const auto empty = [&] {
            text += r.written_text();
            const std::vector<std::uint64_t> more = r.written_offsets();
            offsets.insert(offsets.end(), more.begin(), more.end());
            // Positions go back to 0 so the next call again has the full least rooms.
            r.text_buffer.pos = r.offsets_buffer.pos = 0;
        };
        for (std::size_t at = 0; at < input.size();) {
            const std::size_t size = std::min(input.size() - at, 1 + random() % 777);
            const std::vector<unsigned char> piece(
                input.begin() + static_cast<std::ptrdiff_t>(at),
                input.begin() + static_cast<std::ptrdiff_t>(at + size));
            letterruns_in_buffer in{piece.data(), piece.size(), 0};
            // A call may take only part of the piece when the rooms fill up, so calls repeat, with
            // the rooms emptied in between, until in.pos reaches the piece's size.
            while (in.pos < in.size) {
                ASSERT_EQ(letterruns_wide_stream(scanner, &in, &r.text_buffer, &r.offsets_buffer),
                          LETTERRUNS_OK);
                ASSERT_TRUE(r.guards_intact());
                empty();
            }
            at += size;
        }
        // The end call writes any run still open at the end of input.
        ASSERT_EQ(letterruns_wide_stream_end(scanner, &r.text_buffer, &r.offsets_buffer),
                  LETTERRUNS_OK);
        empty();
        const std::vector<wide_model_run> expected = wide_model_runs(input, std::uint64_t{1} << 33);
        EXPECT_EQ(text, text_of(expected)) << seed;
        EXPECT_EQ(offsets, offsets_of(expected)) << seed;
    }
    letterruns_wide_scanner_free(scanner);
}

// The last input offset is 2^64 - 1: runs up to it are given as the model gives them, through
// the one-shot call and the streaming call in pieces; a byte past it is refused, changing nothing.
TEST(wide_library, offsets_end_at_2_to_the_64_less_1) {
    // Runs of both alignments, the last one ending on the input's last byte.
    const std::string input = wide("Windows") + "\x01" + wide("odd") + wide("1") + wide("lastrun");
    // The input is 37 bytes (14 + 1 + 6 + 2 + 14), so start is UINT64_MAX - 36 and the last byte
    // sits at UINT64_MAX. "lastrun" begins 23 bytes in, at UINT64_MAX - 13, and "odd", with three
    // letters, gives no run.
    const std::uint64_t start = UINT64_MAX - input.size() + 1;
    const std::vector<wide_model_run> expected = wide_model_runs(input, start);
    ASSERT_EQ(offsets_of(expected).back(), UINT64_MAX - 13);
    for (const std::size_t extra : {std::size_t{0}, std::size_t{1}}) {
        SCOPED_TRACE(extra);
        const std::string bytes = input + std::string(extra, 'a');
        rooms r(letterruns_wide_text_bound(bytes.size()),
                letterruns_wide_offsets_bound(bytes.size()));
        const letterruns_status status = letterruns_wide_runs(start, bytes.data(), bytes.size(),
                                                              &r.text_buffer, &r.offsets_buffer);
        // With one extra byte the last offset would be 2^64, so the whole call is refused before
        // anything is written: pos stays 0 and the room's first byte keeps its 0xA5 fill.
        if (extra != 0) {
            EXPECT_EQ(status, LETTERRUNS_ERROR_TOO_LARGE);
            EXPECT_EQ(r.text_buffer.pos, 0u);
            EXPECT_EQ(r.text[0], 0xA5);
            continue;
        }
        ASSERT_EQ(status, LETTERRUNS_OK);
        EXPECT_EQ(r.written_text(), text_of(expected));
    }
    // Piece sizes of 1, 3, 64 and 100 bytes cut the runs at different places.
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{3}, std::size_t{64}, std::size_t{100}}) {
        SCOPED_TRACE(piece);
        letterruns_wide_scanner* scanner = nullptr;
        ASSERT_EQ(letterruns_wide_scanner_create(start, &scanner), LETTERRUNS_OK);
        rooms r(1000, 100);
        for (std::size_t at = 0; at < input.size(); at += piece) {
            letterruns_in_buffer in{input.data() + at, std::min(piece, input.size() - at), 0};
            while (in.pos < in.size) {
                ASSERT_EQ(letterruns_wide_stream(scanner, &in, &r.text_buffer, &r.offsets_buffer),
                          LETTERRUNS_OK);
            }
        }
        const std::size_t text_before = r.text_buffer.pos;
        // One byte past UINT64_MAX is refused without being taken, and the end call still gives
        // every run that came before it.
        letterruns_in_buffer past{"a", 1, 0};
        EXPECT_EQ(letterruns_wide_stream(scanner, &past, &r.text_buffer, &r.offsets_buffer),
                  LETTERRUNS_ERROR_TOO_LARGE);
        EXPECT_EQ(past.pos, 0u);
        EXPECT_EQ(r.text_buffer.pos, text_before);
        ASSERT_EQ(letterruns_wide_stream_end(scanner, &r.text_buffer, &r.offsets_buffer),
                  LETTERRUNS_OK);
        EXPECT_EQ(r.written_text(), text_of(expected));
        EXPECT_EQ(r.written_offsets(), offsets_of(expected));
        letterruns_wide_scanner_free(scanner);
    }
}

TEST(wide_library, refusals_change_nothing) {
    const std::string input = wide("Windows");
    letterruns_wide_scanner* scanner = nullptr;
    ASSERT_EQ(letterruns_wide_scanner_create(0, nullptr), LETTERRUNS_ERROR_NULL_POINTER);
    ASSERT_EQ(letterruns_wide_scanner_create(0, &scanner), LETTERRUNS_OK);
    rooms r(LETTERRUNS_WIDE_TEXT_ROOM, LETTERRUNS_WIDE_OFFSETS_ROOM);
    using spoiler =
        void (*)(letterruns_in_buffer&, letterruns_text_buffer&, letterruns_offsets_buffer&);
    // The status of the streaming call, the end call and the one-shot call; none where a case
    // spoils what a call does not take.
    struct refusal {
        const char* name;
        letterruns_status stream;
        std::optional<letterruns_status> end;
        std::optional<letterruns_status> one_shot;
        spoiler spoil;
    };
    constexpr auto null = LETTERRUNS_ERROR_NULL_POINTER;
    constexpr auto position = LETTERRUNS_ERROR_BAD_POSITION;
    constexpr auto too_small = LETTERRUNS_ERROR_BUFFER_TOO_SMALL;
    // The end call takes no input, so spoiling the data or the input position does not apply to
    // it. With one byte used, the streaming call refuses a room below its least while the end call
    // still succeeds. The one-shot call is left out of those cases because it wants its bounds
    // instead.
    const refusal refusals[] = {
        {"null data", null, std::nullopt, null,
         [](letterruns_in_buffer& in, letterruns_text_buffer&, letterruns_offsets_buffer&) {
             in.data = nullptr;
         }},
        {"null text", null, null, null,
         [](letterruns_in_buffer&, letterruns_text_buffer& t, letterruns_offsets_buffer&) {
             t.text = nullptr;
         }},
        {"null offsets", null, null, null,
         [](letterruns_in_buffer&, letterruns_text_buffer&, letterruns_offsets_buffer& o) {
             o.offsets = nullptr;
         }},
        {"input position past its size", position, std::nullopt, std::nullopt,
         [](letterruns_in_buffer& in, letterruns_text_buffer&, letterruns_offsets_buffer&) {
             in.pos = in.size + 1;
         }},
        {"text position past its size", position, position, position,
         [](letterruns_in_buffer&, letterruns_text_buffer& t, letterruns_offsets_buffer&) {
             t.pos = t.size + 1;
         }},
        {"offsets position past its size", position, position, position,
         [](letterruns_in_buffer&, letterruns_text_buffer&, letterruns_offsets_buffer& o) {
             o.pos = o.size + 1;
         }},
        {"text room below the least", too_small, LETTERRUNS_OK, std::nullopt,
         [](letterruns_in_buffer&, letterruns_text_buffer& t, letterruns_offsets_buffer&) {
             t.pos = 1;
         }},
        {"no text room", too_small, too_small, too_small,
         [](letterruns_in_buffer&, letterruns_text_buffer& t, letterruns_offsets_buffer&) {
             t.pos = t.size;
         }},
        {"offsets room below the least", too_small, LETTERRUNS_OK, std::nullopt,
         [](letterruns_in_buffer&, letterruns_text_buffer&, letterruns_offsets_buffer& o) {
             o.pos = 1;
         }},
    };
    for (const refusal& c : refusals) {
        SCOPED_TRACE(c.name);
        letterruns_in_buffer in{input.data(), input.size(), 0};
        // Copies of the buffers, so each spoil touches only its own case.
        letterruns_text_buffer text = r.text_buffer;
        letterruns_offsets_buffer offsets = r.offsets_buffer;
        c.spoil(in, text, offsets);
        const letterruns_in_buffer in_before = in;
        const letterruns_text_buffer text_before = text;
        const letterruns_offsets_buffer offsets_before = offsets;
        // A refusal must move no position and write nothing: every byte of both rooms, guards
        // included, must keep its fill.
        const auto unchanged = [&] {
            return in.pos == in_before.pos && text.pos == text_before.pos &&
                   offsets.pos == offsets_before.pos &&
                   std::all_of(r.text.begin(), r.text.end(),
                               [](unsigned char b) { return b == 0xA5; }) &&
                   std::all_of(r.offsets.begin(), r.offsets.end(),
                               [](std::uint64_t o) { return o == 0xA5A5; });
        };
        EXPECT_EQ(letterruns_wide_stream(scanner, &in, &text, &offsets), c.stream);
        EXPECT_TRUE(unchanged());
        if (c.end) {
            EXPECT_EQ(letterruns_wide_stream_end(scanner, &text, &offsets), *c.end);
            EXPECT_TRUE(unchanged());
        }
        if (c.one_shot) {
            // The one-shot call takes in.data and in.size, so of the input spoils only the null
            // data affects it.
            EXPECT_EQ(letterruns_wide_runs(0, in.data, in.size, &text, &offsets), *c.one_shot);
            EXPECT_TRUE(unchanged());
        }
    }
    EXPECT_EQ(letterruns_wide_stream(nullptr, nullptr, &r.text_buffer, &r.offsets_buffer),
              LETTERRUNS_ERROR_NULL_POINTER);
    EXPECT_EQ(letterruns_wide_stream_end(nullptr, &r.text_buffer, &r.offsets_buffer),
              LETTERRUNS_ERROR_NULL_POINTER);
    // The one-shot call wants its bounds, not the least rooms.
    const std::string long_input(100000, 'a');
    // One byte below the text bound, far above the least room, and still refused.
    rooms small(letterruns_wide_text_bound(long_input.size()) - 1,
                letterruns_wide_offsets_bound(long_input.size()));
    EXPECT_EQ(letterruns_wide_runs(0, long_input.data(), long_input.size(), &small.text_buffer,
                                   &small.offsets_buffer),
              LETTERRUNS_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small.text_buffer.pos, 0u);
    EXPECT_EQ(small.text[0], 0xA5);
    // The scanner, untouched by the refusals, still scans the whole input.
    letterruns_in_buffer in{input.data(), input.size(), 0};
    ASSERT_EQ(letterruns_wide_stream(scanner, &in, &r.text_buffer, &r.offsets_buffer),
              LETTERRUNS_OK);
    // The streaming call writes the letters as they come, but no newline or offset, since the run
    // could still go on.
    EXPECT_EQ(r.written_text(), "Windows");
    r.text_buffer.pos = 0;
    ASSERT_EQ(letterruns_wide_stream_end(scanner, &r.text_buffer, &r.offsets_buffer),
              LETTERRUNS_OK);
    // The end call closes the run: it writes the newline and the offset 0, and offsets_buffer.pos,
    // never reset, shows that the streaming call wrote no offset.
    EXPECT_EQ(r.text_buffer.pos, 1u);
    EXPECT_EQ(r.text[0], '\n');
    EXPECT_EQ(r.offsets_buffer.pos, 1u);
    EXPECT_EQ(r.offsets[0], 0u);
    letterruns_wide_scanner_free(scanner);
    // Freeing a null scanner is accepted.
    letterruns_wide_scanner_free(nullptr);
}

}  // namespace
