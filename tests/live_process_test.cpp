// The program watched while it runs: its confinement, and what a person at a terminal sees.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/inputs.hpp"
#include "support/model_in_memory.hpp"
#include "support/process_runner.hpp"
#include "support/test_options.hpp"

namespace letterruns_test {
namespace {

class live_process_test : public testing::Test {
protected:
    void SetUp() override {
        if (!options().runner.empty()) {
            GTEST_SKIP() << "needs the program as a native process";
        }
    }
};

// A field of a /proc status file: a process's or one of its threads'.
std::string status_field(const std::string& path, const std::string& field) {
    std::ifstream status(path);
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            std::string value = line.substr(field.size() + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    }
    return "";
}

std::string status_field(int pid, const std::string& field) {
    return status_field("/proc/" + std::to_string(pid) + "/status", field);
}

#if defined(F_GETPIPE_SZ)
// A pipeline runs faster when our writes need not wait for a small pipe buffer to drain.
TEST_F(live_process_test, enlarges_a_pipe_on_standard_output) {
    int output[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int size_before = fcntl(output[0], F_GETPIPE_SZ);
    live_process program = start_process(program_command(), output[1], null);
    close(output[1]);
    EXPECT_EQ(program.finish(), 0);
    EXPECT_EQ(size_before, 64 * 1024);
    EXPECT_EQ(fcntl(output[0], F_GETPIPE_SZ), 1024 * 1024);
    close(output[0]);
    close(null);
}
#endif

TEST_F(live_process_test, confines_itself_while_waiting_for_input) {
    if (!options().expect_confinement) {
        GTEST_SKIP() << "this build does not confine itself";
    }
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    live_process program = start_process(program_command(), null, null);
    // Confinement comes right after start-up, before the first read; allow for a slow start.
    std::string seccomp;
    for (int i = 0; i < 500 && seccomp != "2"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seccomp = status_field(program.pid, "Seccomp");
    }
    const std::string no_new_privs = status_field(program.pid, "NoNewPrivs");
    EXPECT_EQ(seccomp, "2");
    EXPECT_EQ(no_new_privs, "1");
    const std::string input = "confined, and still working\n";
    ASSERT_EQ(write(program.input, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    EXPECT_EQ(program.finish(), 0);
    close(null);
}

// The parallel reader's workers are started before confinement: every thread of the process
// must be confined all the same. The build whose reader takes every file, even with a pipe on
// standard output, is held up writing to a pipe nobody reads yet.
TEST_F(live_process_test, confines_every_thread_of_the_parallel_reader) {
    if (!options().expect_confinement) {
        GTEST_SKIP() << "this build does not confine itself";
    }
    if (options().set_workers_program.empty()) {
        GTEST_SKIP() << "needs --set-workers-program";
    }
    const std::string path =
        write_temporary_file("confined_file", make_input(input_family::letters_only, 3, 8 << 20));
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int output[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    live_process program = start_process({options().set_workers_program}, output[1], null, file);
    close(output[1]);
    close(file);
    std::remove(path.c_str());
    // The workers start before confinement: wait, five seconds at most, until there is more
    // than one thread and every thread is confined. A thread the filter missed stays at 0.
    const std::string tasks = "/proc/" + std::to_string(program.pid) + "/task";
    std::map<std::string, std::string> seccomp_of_thread;
    const auto all_confined = [&] {
        return seccomp_of_thread.size() >= 2 &&
               std::all_of(seccomp_of_thread.begin(), seccomp_of_thread.end(),
                           [](const auto& entry) { return entry.second == "2"; });
    };
    for (int i = 0; i < 500 && !all_confined(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seccomp_of_thread.clear();
        for (const auto& entry : std::filesystem::directory_iterator(tasks)) {
            const std::string thread = entry.path().filename().string();
            seccomp_of_thread[thread] = status_field(tasks + "/" + thread + "/status", "Seccomp");
        }
    }
    EXPECT_GE(seccomp_of_thread.size(), 2u) << "the parallel reader did not start";
    for (const auto& [thread, seccomp] : seccomp_of_thread) {
        EXPECT_EQ(seccomp, "2") << "thread " << thread;
    }
    // Let it finish: it must still work, confined.
    char block[65536];
    std::size_t lines_read = 0;
    for (ssize_t got; (got = read(output[0], block, sizeof block)) > 0;) {
        lines_read += static_cast<std::size_t>(got);
    }
    close(output[0]);
    close(null);
    EXPECT_EQ(program.finish(), 0);
    EXPECT_GT(lines_read, 0u);
}

// Reads the terminal until `expected` more bytes arrived or ten seconds passed.
std::string read_terminal(int terminal, std::size_t expected) {
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.size() < expected && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) {
            continue;
        }
        char block[4096];
        const ssize_t got = read(terminal, block, sizeof block);
        if (got <= 0) {
            break;
        }
        seen.append(block, static_cast<std::size_t>(got));
    }
    return seen;
}

TEST_F(live_process_test, a_terminal_sees_each_chunk_once_its_last_byte_arrives) {
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const int screen = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(screen, 0);
    termios mode{};
    tcgetattr(screen, &mode);
    cfmakeraw(&mode);  // no newline translation: the bytes as written
    tcsetattr(screen, TCSANOW, &mode);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);

    live_process program = start_process(program_command(), screen, null);
    close(screen);
    const std::string input = make_input(input_family::text, 21, 4 * 511 + 100);
    std::string sent;
    std::string shown;
    // A slow producer: each chunk in two pieces, then a pause until its lines are on screen.
    for (std::size_t chunk = 0; chunk < 4; ++chunk) {
        for (std::size_t piece : {std::size_t{300}, std::size_t{211}}) {
            const std::string bytes = input.substr(sent.size(), piece);
            ASSERT_EQ(write(program.input, bytes.data(), bytes.size()),
                      static_cast<ssize_t>(bytes.size()));
            sent += bytes;
        }
        const std::string expected = run_model(sent).out;
        shown += read_terminal(terminal, expected.size() - shown.size());
        ASSERT_EQ(shown, expected) << "after chunk " << chunk;
    }
    const std::string rest = input.substr(sent.size());
    ASSERT_EQ(write(program.input, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    EXPECT_EQ(program.finish(), 0);
    const std::string expected = run_model(input).out;
    shown += read_terminal(terminal, expected.size() - shown.size());
    EXPECT_EQ(shown, expected);
    close(terminal);
    close(null);
}

// Someone who types `letterruns FILE` or `letterruns` alone at a terminal is told, before the
// program waits, that it reads standard input and how to end it; what they type still works.
TEST_F(live_process_test, a_terminal_on_standard_input_is_told_what_the_program_reads) {
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const int keyboard = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(keyboard, 0);
    termios mode{};
    ASSERT_EQ(tcgetattr(keyboard, &mode), 0);
    mode.c_lflag |= ICANON;  // typed lines, ended by the end-of-file character
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ASSERT_EQ(tcsetattr(keyboard, TCSANOW, &mode), 0);
    int output[2];
    int error[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(error, O_CLOEXEC), 0);

    live_process program = start_process(program_command(), output[1], error[1], keyboard);
    close(output[1]);
    close(error[1]);
    close(keyboard);
    const std::string notice =
        "letterruns: reading standard input; give a file as letterruns < FILE, "
        "end typed input with Ctrl-D\n";
    // Before anything is typed.
    EXPECT_EQ(read_terminal(error[0], notice.size()), notice);
    const std::string typed = "Hello, World!\n";
    ASSERT_EQ(write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    const char end_of_file = static_cast<char>(mode.c_cc[VEOF]);
    ASSERT_EQ(write(terminal, &end_of_file, 1), 1);
    EXPECT_EQ(program.finish(), 0);
    const std::string lines = run_model(typed).out;
    EXPECT_EQ(read_terminal(output[0], lines.size() + 1), lines);
    EXPECT_EQ(read_terminal(error[0], 1), "");
    close(output[0]);
    close(error[0]);
    close(terminal);
}

// A confined run makes no call that its confinement refuses: whatever it tries at exit or as a
// worker ends is allowed, or not tried. strace sees each refusal as EPERM.
TEST_F(live_process_test, a_confined_run_makes_no_refused_call) {
    if (!options().expect_confinement) {
        GTEST_SKIP() << "this build does not confine itself";
    }
    const std::string trace = write_temporary_file("trace", "");
    run_request probe;
    probe.command = {"/usr/bin/strace", "-qq", "-o", trace, "/bin/true"};
    if (run_process(probe).exit_code != 0) {
        GTEST_SKIP() << "strace cannot trace here (Debian package strace)";
    }
    const std::string text = make_input(input_family::text, 5, 3 << 20);
    const std::string file = write_temporary_file("traced_input", text);
    const model_output expected = run_model(text);
    const std::string& program = options().program;
    const std::string& set_workers = options().set_workers_program;
    const struct {
        const char* name;
        std::vector<std::string> command;
        input_mode input_kind;
    } cases[] = {
        {"stream reader, a pipe", {program}, input_mode::pipe},
        {"stream reader, a file", {program}, input_mode::path},
        {"parallel reader, 3 workers", {set_workers, "3", "64"}, input_mode::path},
        {"parallel reader, 8 workers", {set_workers, "8", "16"}, input_mode::path},
    };
    for (const auto& one : cases) {
        if (one.command.front().empty()) {
            continue;  // no --set-workers-program
        }
        run_request request;
        request.command = {"/usr/bin/strace", "-f", "-qq", "-o", trace};
        request.command.insert(request.command.end(), one.command.begin(), one.command.end());
        request.input_kind = one.input_kind;
        request.input = text;
        request.input_path = file;
        const run_result result = run_process(request);
        EXPECT_EQ(result.exit_code, 0) << one.name;
        EXPECT_EQ(result.out, expected.out) << one.name;
        EXPECT_EQ(result.err, expected.err) << one.name;
        std::ifstream traced(trace);
        std::string line;
        std::size_t calls = 0;
        bool ended = false;
        while (std::getline(traced, line)) {
            ++calls;
            ended = ended || line.find("exit_group(0)") != std::string::npos;
            EXPECT_EQ(line.find("EPERM"), std::string::npos) << one.name << ": " << line;
        }
        EXPECT_TRUE(ended) << one.name << ": the trace holds " << calls << " calls, not the end";
    }
    std::remove(file.c_str());
    std::remove(trace.c_str());
}

}  // namespace
}  // namespace letterruns_test
