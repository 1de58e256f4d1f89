#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/constants.hpp"
#include "engine/letter.hpp"
#include "engine/piece_scanner.hpp"
#include "engine/progress.hpp"
#include "engine/scan.hpp"
#include "support/inputs.hpp"
#include "support/kernel_printing.hpp"
#include "support/kernel_runner.hpp"
#include "support/model_in_memory.hpp"

namespace letterruns {
namespace {

using letterruns_test::input_family;
using letterruns_test::make_input;

TEST(letter_byte, is_an_ascii_letter_in_the_c_locale_or_a_high_byte) {
    for (int byte = 0; byte < 256; ++byte) {
        const bool expected = byte >= 0x80 || std::isalpha(byte) != 0;
        EXPECT_EQ(is_letter_byte(static_cast<std::uint8_t>(byte)), expected) << "byte " << byte;
    }
}

TEST(progress, is_due_on_multiples_of_133_of_the_wrapped_total) {
    EXPECT_TRUE(progress_due(0));
    EXPECT_TRUE(progress_due(133));
    EXPECT_TRUE(progress_due(19 * 511));
    EXPECT_FALSE(progress_due(511));
    EXPECT_FALSE(progress_due(134));
    // 2^32 - 1 = 133 * 32292987 + 24: the largest multiple below the wrap.
    EXPECT_TRUE(progress_due(4294967271u));
    EXPECT_FALSE(progress_due(4294967295u));
}

TEST(progress, total_wraps_at_two_to_the_32) {
    // Full chunks from just below 2^32 across the wrap, against 64-bit arithmetic taken modulo
    // 2^32.
    const std::uint64_t start = (std::uint64_t{1} << 32) - 60 * 511 - 7;
    byte_total total(static_cast<std::uint32_t>(start));
    std::uint64_t reference = start;
    int due_count = 0;
    for (int chunk = 0; chunk < 120; ++chunk) {
        reference += 511;
        const std::uint64_t wrapped = reference % (std::uint64_t{1} << 32);
        const bool due = total.add_chunk(511);
        ASSERT_EQ(total.value(), wrapped) << "chunk " << chunk;
        ASSERT_EQ(due, wrapped % 133 == 0) << "chunk " << chunk;
        due_count += due ? 1 : 0;
    }
    // The wrap breaks the every-19th-chunk cycle, so the count is not simply 120 / 19.
    EXPECT_GT(due_count, 0);
    // After the wrap the printed value is the small wrapped total.
    char line[max_progress_line];
    EXPECT_EQ(std::string(line, format_progress_line(total.value(), line)),
              std::to_string((start + 120 * 511) % (std::uint64_t{1} << 32)) + " bytes read\n");
}

// The progress lines of `count` whole chunks after a total of `start`, one chunk at a time as the
// rules say: add 511 with the 32-bit wrap, a line on each multiple of 133.
std::string progress_chunk_by_chunk(std::uint32_t start, std::size_t count) {
    std::string lines;
    std::uint32_t total = start;
    for (std::size_t chunk = 0; chunk < count; ++chunk) {
        total += 511;
        if (total % 133 == 0) {
            char line[32];
            const int length = std::snprintf(line, sizeof line, "%u bytes read\n", total);
            lines.append(line, static_cast<std::size_t>(length));
        }
    }
    return lines;
}

constexpr std::uint32_t below_wrap(std::uint32_t bytes) {
    return static_cast<std::uint32_t>((std::uint64_t{1} << 32) - bytes);
}

TEST(progress, whole_chunks_write_the_lines_of_counting_chunk_by_chunk) {
    // 511 = 7 * 73 and 133 = 7 * 19: only a total that is a multiple of 7 reaches a multiple of
    // 133 before it wraps. 2^32 is 4 more than a multiple of 7, so after the wrap the total is a
    // multiple of 7 only from a start 4 more than one (2002 and 5 * 511 below 2^32). The starts
    // a few chunks below 2^32 put the wrap inside the block.
    std::vector<std::uint32_t> starts = {0,
                                         1,
                                         6,
                                         7,
                                         100,
                                         133,
                                         511,
                                         9709,
                                         9709 * 5 + 7 * 3,
                                         2147483651u,
                                         4294967271u,
                                         below_wrap(1),
                                         below_wrap(511),
                                         below_wrap(3 * 511),
                                         below_wrap(5 * 511),
                                         below_wrap(2002),
                                         4294967271u - 2 * 9709};
    std::mt19937 random(36);
    for (int i = 0; i < 8; ++i) {
        starts.push_back(static_cast<std::uint32_t>(random()));
        starts.push_back(below_wrap(1 + static_cast<std::uint32_t>(random() % (3 * 9709))));
    }
    constexpr std::size_t most_chunks = 3000;
    const std::vector<std::size_t> counts = {0, 1, 2, 18, 19, 20, 38, 39, 513, most_chunks};
    // Separators only: the chunks write no lines, and the progress lines are all there is.
    const std::vector<std::uint8_t> chunks(most_chunks * chunk_size + chunk_buffer_size +
                                           scan_slack);
    std::vector<std::uint8_t> lines(most_chunks * max_chunk_output + scan_slack);
    std::vector<char> progress(most_chunks * max_progress_line);
    const scan_functions scan = kernel_functions(best_kernel());
    for (const std::uint32_t start : starts) {
        for (const std::size_t count : counts) {
            const std::string where =
                "start " + std::to_string(start) + ", " + std::to_string(count) + " chunks";
            const auto end = static_cast<std::uint32_t>(start + count * 511);
            byte_total total(start);
            const scanned_sizes written =
                scan_whole_chunks(scan, chunks.data(), count, total, lines.data(), progress.data());
            ASSERT_EQ(std::string(progress.data(), written.progress),
                      progress_chunk_by_chunk(start, count))
                << where;
            EXPECT_EQ(written.lines, 0u) << where;
            EXPECT_EQ(total.value(), end) << where;
            // Without progress lines the total moves the same.
            byte_total silent(start);
            EXPECT_EQ(scan_whole_chunks(scan, chunks.data(), count, silent, lines.data(), nullptr)
                          .progress,
                      0u)
                << where;
            EXPECT_EQ(silent.value(), end) << where;
        }
    }
}

TEST(progress, whole_chunks_past_two_wraps_at_once_give_the_totals_of_counting_chunk_by_chunk) {
    // A library call on more than 8 GiB takes its chunks in one block. 8405025 chunks are
    // 2^32 + 479 bytes. The starts give lines before the first wrap (a multiple of 7), between
    // the first and the second (4 more than one), and after the second (1 more than one).
    constexpr std::size_t count = 2 * 8405025 + 100;
    for (const std::uint32_t start : {12345u * 7, below_wrap(2002), below_wrap(3 * 511 + 3)}) {
        std::vector<std::uint32_t> expected;
        std::uint32_t reference = start;
        for (std::size_t chunk = 0; chunk < count; ++chunk) {
            reference += 511;
            if (reference % 133 == 0) {
                expected.push_back(reference);
            }
        }
        std::vector<std::uint32_t> due;
        byte_total total(start);
        total.add_whole_chunks(count, [&](std::uint32_t value) { due.push_back(value); });
        EXPECT_EQ(due, expected) << "start " << start;
        EXPECT_EQ(total.value(), reference) << "start " << start;
    }
}

TEST(progress, line_is_printf_unsigned_decimal) {
    // 0, 9, 10, 99, 100 and so on up to 4294967295, and seeded random values of every length.
    std::vector<std::uint32_t> totals = {7u, 133u, 9709u, 4294967271u, 4294967295u};
    for (std::uint64_t power = 1; power <= 1000000000; power *= 10) {
        totals.push_back(static_cast<std::uint32_t>(power - 1));
        totals.push_back(static_cast<std::uint32_t>(power));
    }
    std::mt19937 random(9);
    for (int i = 0; i < 4000; ++i) {
        const auto value = static_cast<std::uint32_t>(random());
        totals.push_back(value >> (random() % 32));
    }
    for (const std::uint32_t total : totals) {
        char expected[64];
        const int expected_length =
            std::snprintf(expected, sizeof expected, "%u bytes read\n", total);
        char line[max_progress_line];
        EXPECT_EQ(std::string(line, format_progress_line(total, line)),
                  std::string(expected, static_cast<std::size_t>(expected_length)));
        EXPECT_EQ(progress_line_length(total), static_cast<std::size_t>(expected_length));
    }
}

// A kernel's lines for a chunk, checked against the output buffer's bound.
std::string scan_with(scan_kernel kernel, const std::string& chunk) {
    const std::string lines = letterruns_test::scan_with(kernel, chunk);
    EXPECT_LE(lines.size(), max_chunk_output);
    return lines;
}

std::string letters(std::size_t count, char first = 'a') {
    std::string run;
    for (std::size_t i = 0; i < count; ++i) {
        run += static_cast<char>(first + i % 26);
    }
    return run;
}

class kernel_test : public testing::TestWithParam<scan_kernel> {};

TEST_P(kernel_test, writes_the_runs_of_a_chunk) {
    struct scan_case {
        std::string chunk;
        std::string lines;
    };
    const std::string run_100 = letters(100);
    const std::string run_511 = letters(511, 'A');
    static constexpr char separated[] =
        "abcd\0efgh\tijkl\nmnop\rqrst\x1Auvwx yzAB\x7F"
        "CDEF9GHIJ@KLMN[OPQR`STUV{";
    const scan_case cases[] = {
        {"abc", ""},
        {"abcd", "abcd\n"},
        {"Hello, World!", "Hello\nWorld\n"},
        {"abc123defg_hij", "defg\n"},
        {letters(54), letters(54) + "\n"},
        {letters(55), letters(55).substr(1) + "\n"},
        {run_100, run_100.substr(46) + "\n"},
        {"caf\xC3\xA9", "caf\xC3\xA9\n"},
        {"\xFF\x80\xFF\x80", "\xFF\x80\xFF\x80\n"},
        {std::string(separated, sizeof separated - 1),
         "abcd\nefgh\nijkl\nmnop\nqrst\nuvwx\nyzAB\nCDEF\nGHIJ\nKLMN\nOPQR\nSTUV\n"},
        {run_511, run_511.substr(511 - 54) + "\n"},
        // Runs across the kernels' 64-byte words, and one ending at the chunk's last byte.
        {std::string(60, ' ') + "wordy" + std::string(60, '.') + letters(70) + "!" +
             std::string(310, '-') + "tail",
         "wordy\n" + letters(70).substr(16) + "\ntail\n"},
    };
    for (const scan_case& c : cases) {
        EXPECT_EQ(scan_with(GetParam(), c.chunk), c.lines) << "chunk of " << c.chunk.size();
    }
}

// Runs from 28 to 62 letters, around the longest line and the lengths where a run first holds
// 16 or 32 letters at a multiple of 16, at every place of a whole chunk (all of them in one
// block) and ending a shorter chunk.
TEST_P(kernel_test, runs_around_the_longest_line_at_every_place) {
    for (std::size_t length = 28; length <= 62; ++length) {
        const std::string run = letters(length, length % 2 == 0 ? 'a' : 'A');
        const std::string line = run.substr(length - std::min(length, max_run_length)) + "\n";
        std::string chunks;
        std::string lines;
        for (std::size_t start = 0; start + length <= chunk_size; ++start) {
            chunks += std::string(start, '.') + run + std::string(chunk_size - start - length, ' ');
            lines += line;
            ASSERT_EQ(scan_with(GetParam(), std::string(start, '-') + run), line)
                << length << " letters ending a chunk of " << start + length;
        }
        ASSERT_EQ(letterruns_test::scan_block_with(GetParam(), chunks), lines)
            << length << " letters";
    }
}

// Each byte value between two runs of four letters, at the start of the chunk and across the
// kernels' 64-byte words: a letter joins them into one line, any other byte parts them.
TEST_P(kernel_test, classifies_every_byte_value) {
    for (int byte = 0; byte < 256; ++byte) {
        const std::string middle(1, static_cast<char>(byte));
        const bool letter = byte >= 0x80 || std::isalpha(byte) != 0;
        const std::string lines = letter ? "abcd" + middle + "efgh\n" : "abcd\nefgh\n";
        for (const std::size_t at : {std::size_t{0}, std::size_t{60}, std::size_t{500}}) {
            const std::string chunk = std::string(at, ' ') + "abcd" + middle + "efgh";
            EXPECT_EQ(scan_with(GetParam(), chunk), lines) << "byte " << byte << " at " << at;
        }
    }
}

TEST_P(kernel_test, agrees_with_the_scalar_kernel_on_random_chunks) {
    std::mt19937_64 random(2024);
    for (int round = 0; round < 20000; ++round) {
        const auto family = letterruns_test::all_families[round % 5];
        const std::size_t n = 1 + random() % chunk_size;
        const std::string chunk = make_input(family, random(), n);
        ASSERT_EQ(scan_with(GetParam(), chunk), scan_with(scan_kernel::scalar, chunk))
            << letterruns_test::family_name(family) << " round " << round;
    }
}

TEST_P(kernel_test, block_of_whole_chunks_agrees_with_the_scalar_kernel_chunk_by_chunk) {
    std::mt19937_64 random(511);
    for (int round = 0; round < 1000; ++round) {
        const auto family = letterruns_test::all_families[round % 5];
        // Past the block kernels' groups of chunks, and the most the stream reader hands over.
        const std::size_t count = round % 10 == 0 ? 256 : 1 + random() % 70;
        const std::string chunks = make_input(family, random(), count * chunk_size);
        const std::string lines = letterruns_test::scan_block_with(GetParam(), chunks);
        EXPECT_LE(lines.size(), count * max_chunk_output);
        ASSERT_EQ(lines, letterruns_test::scan_each_with_scalar(chunks))
            << letterruns_test::family_name(family) << " round " << round << ", " << count
            << " chunks";
        // With offsets: the same lines, and each chunk's offsets as its offsets function gives
        // them, which the test below holds to the model's.
        const std::uint64_t at = random() % 1000000 * chunk_size;
        const letterruns_test::located_lines located =
            letterruns_test::scan_block_located_with(GetParam(), chunks, at);
        std::vector<std::uint64_t> expected;
        for (std::size_t i = 0; i < count; ++i) {
            const std::vector<std::uint64_t> chunk_offsets = letterruns_test::offsets_with(
                scan_kernel::scalar, chunks.substr(i * chunk_size, chunk_size),
                at + i * chunk_size);
            expected.insert(expected.end(), chunk_offsets.begin(), chunk_offsets.end());
        }
        ASSERT_EQ(located.lines, lines) << "round " << round;
        ASSERT_EQ(letterruns_test::count_block_with(GetParam(), chunks), lines.size())
            << "round " << round;
        ASSERT_EQ(located.offsets, expected) << "round " << round;
    }
}

// The model's offsets for one chunk, from input offset `at`.
std::vector<std::uint64_t> model_offsets(const std::string& chunk, std::uint64_t at) {
    std::vector<std::uint64_t> offsets;
    std::istringstream lines(letterruns_test::run_model_with_offsets(chunk).offsets);
    for (std::uint64_t offset = 0; lines >> offset;) {
        offsets.push_back(at + offset);
    }
    return offsets;
}

TEST_P(kernel_test, offsets_and_counts_are_the_models_on_random_chunks) {
    std::mt19937_64 random(29);
    std::string densest;
    while (densest.size() < chunk_size) {
        densest += "abcd.";
    }
    densest.resize(chunk_size);
    for (int round = 0; round < 20000; ++round) {
        const auto family = letterruns_test::all_families[round % 5];
        const std::size_t n = 1 + random() % chunk_size;
        const std::string chunk = round == 0 ? densest : make_input(family, random(), n);
        // Offsets past 2^32 as well as small ones.
        const std::uint64_t at =
            round % 2 == 0 ? random() % 100000 * chunk_size : (random() >> 8) / 511 * chunk_size;
        ASSERT_EQ(letterruns_test::offsets_with(GetParam(), chunk, at), model_offsets(chunk, at))
            << letterruns_test::family_name(family) << " round " << round << ", " << n
            << " bytes at " << at;
        ASSERT_EQ(letterruns_test::count_with(GetParam(), chunk),
                  letterruns_test::run_model(chunk).out.size())
            << letterruns_test::family_name(family) << " round " << round << ", " << n;
    }
    EXPECT_EQ(letterruns_test::offsets_with(GetParam(), densest, 0).size(), 102u);
}

INSTANTIATE_TEST_SUITE_P(each_kernel, kernel_test,
                         testing::ValuesIn(available_kernels().begin(), available_kernels().end()),
                         [](const auto& info) { return std::string(kernel_name(info.param)); });

}  // namespace
}  // namespace letterruns
