/*
 * Forks a child that takes its standard input from a file at an offset and its output and errors
 * into two temporary files, runs `prepare` in it, then has it ask to be traced and stop itself
 * before exec. The parent resumes it with exit and exec events turned on. At the exit stop, while
 * the child's memory is still mapped, it reads VmHWM and RssFile from the child's /proc status,
 * and it hands any other stop's signal back. After the child ends, its status and both files are
 * collected and the files removed.
 */
#include "support/prepared_run.hpp"

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>

#include "support/process_runner.hpp"

namespace letterruns_test {

namespace {

// A field of a /proc status file, without its unit.
std::string status_field(const std::string& path, const std::string& field) {
    std::ifstream status(path);
    std::string line;
    while (std::getline(status, line)) {
        // Gives the rest of the first line that starts with the field and a colon. For example,
        // "VmHWM:\t 1234 kB" gives "\t 1234 kB", which std::stoull reads as 1234 by skipping the
        // space and stopping at the unit. It is empty when no line matches.
        if (line.starts_with(field + ":")) {
            return line.substr(field.size() + 1);
        }
    }
    return "";
}

}  // namespace

prepared_run run_prepared(const std::vector<std::string>& command, const std::string& input_path,
                          std::uint64_t start, const std::function<bool()>& prepare) {
    const std::string out_path = write_temporary_file("prepared_out", "");
    const std::string err_path = write_temporary_file("prepared_err", "");
    std::vector<char*> arguments;
    for (const std::string& argument : command) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int input = open(input_path.c_str(), O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_TRUNC);
        const int err = open(err_path.c_str(), O_WRONLY | O_TRUNC);
        // Any failing step, or `prepare` returning false, ends the child before its stop, so the
        // parent's first wait sees no stop and skips the tracing below.
        if (input < 0 || out < 0 || err < 0 ||
            lseek(input, static_cast<off_t>(start), SEEK_SET) < 0 || dup2(input, 0) < 0 ||
            dup2(out, 1) < 0 || dup2(err, 2) < 0 || !prepare() ||
            ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || raise(SIGSTOP) != 0) {
            _exit(125);
        }
        execv(arguments[0], arguments.data());
        _exit(126);
    }
    prepared_run got;
    // Traced only to stop it as it exits, while its memory is still there to be read.
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
        ptrace(PTRACE_SETOPTIONS, child, nullptr,
               reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC));
        ptrace(PTRACE_CONT, child, nullptr, nullptr);
        while (waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
            int pass_on = 0;
            // In status >> 8 the event number sits above the signal; SIGTRAP with
            // PTRACE_EVENT_EXIT marks the stop just before the child exits.
            if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
                const std::string peak =
                    status_field("/proc/" + std::to_string(child) + "/status", "VmHWM");
                got.peak_kib = peak.empty() ? 0 : std::stoull(peak);
                const std::string files =
                    status_field("/proc/" + std::to_string(child) + "/status", "RssFile");
                got.file_kib = files.empty() ? 0 : std::stoull(files);
            } else if (status >> 8 != (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
                // The exec event's SIGTRAP is dropped; any other stop carries a real signal, which
                // the PTRACE_CONT below passes on.
                pass_on = WSTOPSIG(status);
            }
            ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(std::intptr_t{pass_on}));
        }
        got.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        got.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    got.out = read_file(out_path);
    got.err = read_file(err_path);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    return got;
}

}  // namespace letterruns_test
