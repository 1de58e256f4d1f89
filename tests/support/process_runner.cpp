/*
 * Starts a test's program with fork and exec, with its standard input, output and error wired as a
 * run_request asks, and collects what it writes. run_process feeds pipe input in seeded random
 * piece sizes and reads both output pipes in the same poll loop, so neither side blocks on a full
 * pipe; it then waits for the exit status. start_process leaves a child running with a pipe on its
 * input, which finish closes before reaping it. Two helpers write and read temporary files by
 * path.
 */
#include "support/process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace letterruns_test {

namespace {

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

void make_pipe(int ends[2]) {
    // O_CLOEXEC keeps pipe ends out of the exec'd program except where dup2 copies them onto 0, 1
    // or 2, since the copies do not carry the flag; a stray writing end left in the child would
    // hold a pipe open so that no end of file came.
    if (pipe2(ends, O_CLOEXEC) != 0) {
        fail("pipe");
    }
}

// Piece sizes of every scale: single bytes, odd sizes around a chunk, and whole pipe loads.
std::size_t next_piece_size(std::mt19937_64& random) {
    // Each scale has one chance in four, and every size is at least 1.
    switch (random() % 4) {
        case 0:
            return 1 + random() % 16;
        case 1:
            return 1 + random() % 1100;
        case 2:
            return 1 + random() % 9000;
        default:
            return 1 + random() % 65536;
    }
}

[[noreturn]] void exec_child(const run_request& request, int input_fd, int output_fd,
                             int error_fd) {
    // The runner itself ignores SIGPIPE, and an ignored signal survives exec.
    signal(SIGPIPE, request.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    // A negative descriptor closes the stream, so the program starts with that number free.
    if (input_fd < 0) {
        close(STDIN_FILENO);
    } else if (dup2(input_fd, STDIN_FILENO) < 0) {
        _exit(126);
    }
    if (output_fd < 0) {
        close(STDOUT_FILENO);
    } else if (dup2(output_fd, STDOUT_FILENO) < 0) {
        _exit(126);
    }
    if (dup2(error_fd, STDERR_FILENO) < 0) {
        _exit(126);
    }
    std::vector<char*> argv;
    for (const std::string& word : request.command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // 127 marks a failed exec and 126 a failed redirection, so the two can be told apart.
    _exit(127);
}

}  // namespace

run_result run_process(const run_request& request) {
    // A program that stops reading must not take the test down with it.
    signal(SIGPIPE, SIG_IGN);
    int input_pipe[2] = {-1, -1};
    int output_pipe[2] = {-1, -1};
    int error_pipe[2] = {-1, -1};
    int child_input = -1;
    int child_output = -1;

    // zeros uses a pipe as well; the parent then writes from a shared block of zero bytes instead
    // of `input`.
    if (request.input_kind == input_mode::pipe || request.input_kind == input_mode::zeros) {
        make_pipe(input_pipe);
        child_input = input_pipe[0];
        if (request.nonblocking_input) {
            fcntl(child_input, F_SETFL, fcntl(child_input, F_GETFL) | O_NONBLOCK);
        }
    } else if (request.input_kind == input_mode::path) {
        child_input = open(request.input_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (child_input < 0) {
            fail("open input");
        }
        if (request.input_offset != 0 &&
            lseek(child_input, static_cast<off_t>(request.input_offset), SEEK_SET) < 0) {
            fail("seek input");
        }
    }
    switch (request.output_kind) {
        case output_mode::capture:
        case output_mode::broken_pipe:
            make_pipe(output_pipe);
            child_output = output_pipe[1];
            break;
        case output_mode::path:
            child_output = open(request.output_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (child_output < 0) {
                fail("open output");
            }
            break;
        case output_mode::closed:
            break;
    }
    // With its only reading end closed before the fork, the child's first write to standard output
    // fails with EPIPE, or raises SIGPIPE unless ignore_sigpipe is set.
    if (request.output_kind == output_mode::broken_pipe) {
        close(output_pipe[0]);
        output_pipe[0] = -1;
    }
    make_pipe(error_pipe);

    const pid_t child = fork();
    if (child < 0) {
        fail("fork");
    }
    if (child == 0) {
        exec_child(request, child_input, child_output, error_pipe[1]);
    }
    // The parent drops its copies of the child's ends; otherwise the output and error pipes would
    // never report end of file and the loop below would never end.
    if (child_input >= 0) {
        close(child_input);
    }
    if (child_output >= 0) {
        close(child_output);
    }
    close(error_pipe[1]);

    run_result result;
    int feed = input_pipe[1];
    if (feed >= 0) {
        // A full pipe then gives EAGAIN instead of stalling the loop that must also drain the
        // program's output.
        fcntl(feed, F_SETFL, fcntl(feed, F_GETFL) | O_NONBLOCK);
    }
    std::mt19937_64 random(request.piece_seed);
    const bool zeros = request.input_kind == input_mode::zeros;
    const std::uint64_t input_size = zeros ? request.zero_bytes : request.input.size();
    static const std::string zero_block(65536, '\0');
    std::uint64_t fed = 0;
    std::size_t piece_left = 0;
    // With nothing to send, the pipe is closed at once and the program reads end of file.
    if (feed >= 0 && input_size == 0) {
        close(feed);
        feed = -1;
    }
    int outputs[2] = {output_pipe[0], error_pipe[0]};
    std::string* sinks[2] = {&result.out, &result.err};
    char block[65536];
    while (feed >= 0 || outputs[0] >= 0 || outputs[1] >= 0) {
        pollfd watched[3];
        nfds_t count = 0;
        if (feed >= 0) {
            watched[count++] = {feed, POLLOUT, 0};
        }
        for (int stream : outputs) {
            if (stream >= 0) {
                watched[count++] = {stream, POLLIN, 0};
            }
        }
        if (poll(watched, count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("poll");
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (watched[i].revents == 0) {
                continue;
            }
            if (watched[i].fd == feed) {
                if (piece_left == 0) {
                    // A new size is drawn only once the last piece is fully written and is capped
                    // by what is left: a drawn 9000 with 500 bytes left becomes 500. Partial
                    // writes shrink piece_left, so the pieces come from the seed and from the
                    // pipe's room.
                    piece_left = static_cast<std::size_t>(
                        std::min<std::uint64_t>(next_piece_size(random), input_size - fed));
                    if (request.slow_feed) {
                        usleep(2000);
                    }
                }
                // zero_block holds 65536 bytes, the largest piece size, so a write from it never
                // reads past its end.
                const char* next = zeros ? zero_block.data() : request.input.data() + fed;
                const ssize_t written = write(feed, next, piece_left);
                if (written > 0) {
                    fed += static_cast<std::size_t>(written);
                    piece_left -= static_cast<std::size_t>(written);
                }
                // A reader that has gone or stopped reading ends the feed.
                if (fed == input_size || (written < 0 && errno != EAGAIN)) {
                    close(feed);
                    feed = -1;
                }
                continue;
            }
            for (int s = 0; s < 2; ++s) {
                if (watched[i].fd == outputs[s]) {
                    const ssize_t got = read(outputs[s], block, sizeof block);
                    if (got > 0) {
                        sinks[s]->append(block, static_cast<std::size_t>(got));
                    } else if (got == 0 || errno != EINTR) {
                        close(outputs[s]);
                        outputs[s] = -1;
                    }
                }
            }
        }
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            fail("waitpid");
        }
    }
    // exit_code stays -1 after a signal, and signal stays 0 after an exit.
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

live_process start_process(const std::vector<std::string>& command, int output_fd, int error_fd,
                           int input_fd) {
    // Without input_fd a new pipe is made: its reading end goes to the child and its writing end
    // is returned as `input`. With input_fd given, input_pipe[1] stays -1.
    signal(SIGPIPE, SIG_IGN);
    int input_pipe[2] = {input_fd, -1};
    if (input_fd < 0) {
        make_pipe(input_pipe);
    }
    run_request request;
    request.command = command;
    const pid_t child = fork();
    if (child < 0) {
        fail("fork");
    }
    if (child == 0) {
        // Only `command` is set in this request, so the child keeps SIGPIPE at its default.
        exec_child(request, input_pipe[0], output_fd, error_fd);
    }
    if (input_fd < 0) {
        close(input_pipe[0]);
    }
    return {child, input_pipe[1]};
}

int live_process::finish() {
    // Closing the input first lets a program that reads to end of file exit, so the wait below can
    // return.
    if (input >= 0) {
        close(input);
        input = -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            fail("waitpid");
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string write_temporary_file(const std::string& name, const std::string& bytes) {
    // The process id keeps parallel test processes apart, while the same name within one process
    // truncates and reuses the same file.
    const char* folder = std::getenv("TMPDIR");
    std::string path = std::string(folder != nullptr ? folder : "/tmp") + "/letterruns_test_" +
                       std::to_string(getpid()) + "_" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fclose(file) != 0) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened gives an empty range, and so an empty string.
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace letterruns_test
