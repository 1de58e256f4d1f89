/*
 * Entry point of the program tests. It parses the options left after gtest has taken its own into
 * one shared test_options, can install a listener that records skipped cases, and then runs every
 * test. The helpers build the commands for the program and the model with any runner words in
 * front, retry a silent status 1 under a runner, and turn expected text into the program's
 * newlines when it writes "\r\n".
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

#include "support/test_options.hpp"

namespace letterruns_test {

test_options& options() {
    // A function-local static built on first call, so main and every test see the same options.
    static test_options current;
    return current;
}

namespace {

std::vector<std::string> with_runner(const std::string& executable) {
    // Runner words come first: runner {"r", "-q"} and executable "p" give {"r", "-q", "p"}.
    std::vector<std::string> command = options().runner;
    command.push_back(executable);
    return command;
}

}  // namespace

std::vector<std::string> program_command() {
    return with_runner(options().program);
}
std::vector<std::string> model_command() {
    return with_runner(options().model);
}

run_result run_program(const run_request& request) {
    run_result result = run_process(request);
    // Only one retry is made; a second silent status 1 is returned as it is.
    if (!options().runner.empty() && result.exit_code == 1 && result.err.empty()) {
        std::fprintf(stderr, "the runner ended silently with status 1; running again\n");
        result = run_process(request);
    }
    return result;
}

std::string newlines(const std::string& text) {
    if (!options().text_mode_output) {
        return text;
    }
    std::string converted;
    for (char c : text) {
        // "a\nb" becomes "a\r\nb"; text that already holds "\r\n" gains a second "\r" before its
        // "\n".
        if (c == '\n') {
            converted += '\r';
        }
        converted += c;
    }
    return converted;
}

namespace {

// Each skipped case with its reason, a line each, in a file that ctest prints after its run:
// ctest shows nothing of a suite that passes, so a skip would otherwise go unseen.
class skip_notes : public testing::EmptyTestEventListener {
public:
    explicit skip_notes(std::string path) : path_(std::move(path)) {
        // ctest removes the folder before each run.
        const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
        if (!folder.empty()) {
            std::filesystem::create_directories(folder);
        }
        // Creates or empties the file, so an earlier run's notes do not remain when the folder is
        // kept.
        std::ofstream(path_, std::ios::trunc);
    }

    // The case's name is kept as it starts: asking gtest for the current test while it reports
    // a result waits on a lock that gtest holds.
    void OnTestStart(const testing::TestInfo& test) override {
        name_ = std::string(test.test_suite_name()) + '.' + test.name();
    }

    void OnTestPartResult(const testing::TestPartResult& result) override {
        // Only skip results are noted; failures and successes pass by.
        if (!result.skipped()) {
            return;
        }
        std::string reason = result.message();
        // Newlines become spaces so that each note stays one line.
        for (char& c : reason) {
            if (c == '\n') {
                c = ' ';
            }
        }
        std::ofstream(path_, std::ios::app) << name_ << ": " << reason << '\n';
    }

private:
    std::string path_;
    // Names a skip reported before any test has started.
    std::string name_ = "a suite's setup";
};

}  // namespace

}  // namespace letterruns_test

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    letterruns_test::test_options& options = letterruns_test::options();
    // InitGoogleTest has already removed its own flags from argv, so every argument left must be
    // one of these.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const auto value = [&](std::string_view name) { return argument.substr(name.size()); };
        if (argument.starts_with("--program=")) {
            options.program = value("--program=");
        } else if (argument.starts_with("--set-workers-program=")) {
            options.set_workers_program = value("--set-workers-program=");
        } else if (argument.starts_with("--then-read-program=")) {
            options.then_read_program = value("--then-read-program=");
        } else if (argument.starts_with("--model=")) {
            options.model = value("--model=");
        } else if (argument.starts_with("--runner=")) {
            // --runner may be repeated; each adds one word, in order.
            options.runner.emplace_back(value("--runner="));
        } else if (argument.starts_with("--seeds=")) {
            // std::atoi gives 0 for text that is not a number.
            options.seeds = std::atoi(std::string(value("--seeds=")).c_str());
        } else if (argument.starts_with("--part-bytes=")) {
            options.part_bytes =
                std::strtoull(std::string(value("--part-bytes=")).c_str(), nullptr, 10);
        } else if (argument.starts_with("--min-bytes=")) {
            options.min_bytes =
                std::strtoull(std::string(value("--min-bytes=")).c_str(), nullptr, 10);
        } else if (argument.starts_with("--skip-notes=")) {
            // gtest takes ownership of the appended listener.
            testing::UnitTest::GetInstance()->listeners().Append(
                new letterruns_test::skip_notes(std::string(value("--skip-notes="))));
        } else if (argument == "--long") {
            options.long_tests = true;
        } else if (argument == "--sanitized") {
            options.sanitized = true;
        } else if (argument == "--expect-confinement") {
            options.expect_confinement = true;
        } else if (argument == "--text-mode-output") {
            options.text_mode_output = true;
        } else {
            std::cerr << "unknown option " << argument << "\n";
            return 2;
        }
    }
    // The program and the model are both required; every other option has a default.
    if (options.program.empty() || options.model.empty()) {
        std::cerr << "usage: " << argv[0]
                  << " --program=PATH --model=PATH [--runner=PATH] [--seeds=N]"
                     " [--part-bytes=N --min-bytes=N] [--set-workers-program=PATH]"
                     " [--then-read-program=PATH] [--skip-notes=PATH]"
                     " [--text-mode-output] [--expect-confinement] [--sanitized] [--long]\n";
        return 2;
    }
    return RUN_ALL_TESTS();
}
