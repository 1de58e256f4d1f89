// End-to-end cases against the built executable: standard output, standard error and status.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/inputs.hpp"
#include "support/process_runner.hpp"
#include "support/test_options.hpp"

namespace letterruns_test {
namespace {

// Alternates case, and the letter steps by i % 26: a, B, c, D, and so on, so every byte is a
// letter.
std::string letters(std::size_t count) {
    std::string run;
    for (std::size_t i = 0; i < count; ++i) {
        run += static_cast<char>((i % 2 == 0 ? 'a' : 'A') + i % 26);
    }
    return run;
}

// Appends whole pieces until the string reaches at least `size`, then cuts it to exactly `size`.
std::string repeated(const std::string& piece, std::size_t size) {
    std::string out;
    while (out.size() < size) {
        out += piece;
    }
    out.resize(size);
    return out;
}

struct cli_case {
    const char* name;
    std::string input;
    std::string out;
    std::string err;
    std::vector<std::string> arguments = {};
};

void PrintTo(const cli_case& c, std::ostream* stream) {
    *stream << c.name;
}

std::vector<cli_case> cli_cases() {
    const std::string run_100 = letters(100);
    const std::string run_512 = letters(512);
    // "word " four times and a space: 21 bytes a round, so 133 bytes hold six rounds and 7 bytes.
    const std::string words_133 = repeated("word word word word  ", 133);
    // The runs at 55 and 100 letters keep only their last 54, and three letters give nothing. For
    // words_133, six rounds give 24 words and the 7 bytes "word wo" give one more, so the output
    // is 25 times "word\n", which is 6 * 4 * 5 + 5 bytes. 19 chunks of 511 bytes make 9709 bytes,
    // and 38 chunks add a second line at 19418. The ten letters after 506 spaces straddle byte 511
    // and come out as two five-letter words.
    return {
        {"empty", "", "", ""},
        {"three_letters", "abc", "", ""},
        {"four_letters", "abcd", "abcd\n", ""},
        {"hello_world", "Hello, World!", "Hello\nWorld\n", ""},
        {"digits_and_underscore_separate", "abc123defg_hij", "defg\n", ""},
        {"run_of_54_whole", letters(54), letters(54) + "\n", ""},
        {"run_of_55_loses_its_first", letters(55), letters(55).substr(1) + "\n", ""},
        {"run_of_100_gives_its_last_54", run_100 + ".", run_100.substr(46) + "\n", ""},
        {"utf8_bytes_are_letters", "caf\xC3\xA9!", "caf\xC3\xA9\n", ""},
        {"control_bytes_and_punctuation_separate",
         std::string("abcd\0efgh\tijkl\x1A"
                     "mnop\x7Fqrst uvwx~yzAB",
                     34),
         "abcd\nefgh\nijkl\nmnop\nqrst\nuvwx\nyzAB\n", ""},
        {"crlf_text_and_0x1a_do_not_end_the_input", "first\r\nsecond\x1Athird\r\n",
         "first\nsecond\nthird\n", ""},
        {"progress_at_133", words_133, repeated("word\n", 6 * 4 * 5 + 5), "133 bytes read\n"},
        {"no_progress_at_511", std::string(511, '.'), "", ""},
        {"progress_after_19_chunks", std::string(19 * 511, ' '), "", "9709 bytes read\n"},
        {"progress_after_38_chunks", std::string(38 * 511, ' '), "",
         "9709 bytes read\n19418 bytes read\n"},
        {"512_letters_are_two_chunks", run_512, run_512.substr(511 - 54, 54) + "\n", ""},
        {"word_across_the_first_border", std::string(506, ' ') + "abcdefghij", "abcde\nfghij\n",
         ""},
        {"arguments_are_ignored",
         "Hello, World!",
         "Hello\nWorld\n",
         "",
         {"--help", "-n", "/etc/passwd", "*"}},
    };
}

class cli_test : public testing::TestWithParam<cli_case> {};

TEST_P(cli_test, writes_exactly_the_expected_streams) {
    const cli_case& c = GetParam();
    run_request request;
    // The case's arguments follow the program's command, so the run must ignore them.
    request.command = program_command();
    request.command.insert(request.command.end(), c.arguments.begin(), c.arguments.end());
    request.input = c.input;
    const run_result result = run_process(request);
    EXPECT_EQ(result.out, newlines(c.out));
    EXPECT_EQ(result.err, newlines(c.err));
    EXPECT_EQ(result.exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(cases, cli_test, testing::ValuesIn(cli_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Standard output and error as one file (`> out 2>&1`) or one pipe (`2>&1 | cat`), a file read
// 256 KiB at a time: on text, each read's progress lines and then its lines, read by read.
TEST(one_file_for_both_streams, alternates_progress_and_lines_read_by_read) {
    // The shell below runs options().program directly, which a runner would bypass.
    if (!options().runner.empty()) {
        GTEST_SKIP() << "the shell's redirections of the program itself, not of its runner";
    }
    constexpr std::size_t read_size = 256 * 1024;
    const std::string input = make_input(input_family::text, 29, 5 * read_size + 1000);
    const std::string input_path = write_temporary_file("both_streams_input", input);
    const std::string output_path = write_temporary_file("both_streams_output", "");
    std::string expected;
    run_result before;
    // Builds the expected bytes read by read: each prefix ends at the last multiple of 511 within
    // the read, and the model's new standard error and then its new standard output are appended.
    // For example, the first prefix is 262144 - 262144 % 511 = 262143 bytes. The input of 5 *
    // 262144 + 1000 bytes takes six rounds, the sixth with the whole input.
    for (std::size_t read = read_size;; read += read_size) {
        const bool last = read >= input.size();
        run_request model;
        model.command = model_command();
        model.input = input.substr(0, last ? input.size() : read - read % 511);
        const run_result upto = run_program(model);
        expected += upto.err.substr(before.err.size()) + upto.out.substr(before.out.size());
        before = upto;
        if (last) {
            break;
        }
    }
    // $0 is the program, $1 the input and $2 the output: first one file for both streams, then one
    // pipe into cat.
    for (const std::string redirection : {"> \"$2\" 2>&1", "2>&1 | cat > \"$2\""}) {
        run_request request;
        request.command = {"/bin/sh",         "-c",       "\"$0\" < \"$1\" " + redirection,
                           options().program, input_path, output_path};
        const run_result result = run_program(request);
        EXPECT_EQ(result.exit_code, 0) << redirection << ": " << result.err;
        EXPECT_TRUE(read_file(output_path) == expected) << redirection;
    }
    std::remove(input_path.c_str());
    std::remove(output_path.c_str());
}

}  // namespace
}  // namespace letterruns_test
