#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/process_runner.hpp"

namespace letterruns_test {

// Set from the command line of the program test executable (see program_test_main.cpp).
struct test_options {
    std::vector<std::string> runner;  // e.g. {"/usr/lib/wine/wine64"} for a Windows build
    std::string program;
    std::string model;
    std::string set_workers_program;  // the build whose parallel reader takes every file
    std::string then_read_program;    // Windows: runs a program, then reads its input on
    bool text_mode_output = false;    // standard output and error turn "\n" into "\r\n"
    int seeds = 300;                  // differential inputs
    bool expect_confinement = false;  // the program confines itself with seccomp
    bool long_tests = false;          // run the tests that take minutes
    bool sanitized = false;           // the program is built with sanitizers
    // The program's parallel reader: bytes per part, and the least file size it takes.
    std::uint64_t part_bytes = 4096 * 511;
    std::uint64_t min_bytes = std::uint64_t{48} << 20;
};

test_options& options();

std::vector<std::string> program_command();
std::vector<std::string> model_command();

// `run_process`, repeated once after a silent status 1 under an emulator. Neither the program
// nor the model ever ends with status 1 without saying why on standard error; under Wine a start
// has been seen, once in some thousand runs, to fail just so, and not again on the same input.
run_result run_program(const run_request& request);

// "\n" as the program under test writes it.
std::string newlines(const std::string& text);

}  // namespace letterruns_test
