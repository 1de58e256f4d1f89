// The confinement's policy, call by call: in a forked child that confines itself, each call
// the program may make succeeds, every other fails with EPERM, and a call through another
// system call ABI ends the process.
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <string>

#include "platform/confinement.hpp"

namespace letterruns {
namespace {

// A call tried once confined: 'A' when it succeeded, 'P' when refused with EPERM, else 'O'.
struct probe {
    const char* name;
    long (*call)();
    char stream;    // the outcome under confinement::stream
    char parallel;  // under confinement::parallel
};

std::uint32_t futex_word = 0;
char byte = 0;
// An empty signal set: blocking or setting it changes nothing the child needs.
const std::uint64_t no_signals = 0;

const probe probes[] = {
    {"read 0", [] { return static_cast<long>(read(0, &byte, 1)); }, 'A', 'A'},
    {"read 3", [] { return static_cast<long>(read(3, &byte, 1)); }, 'P', 'P'},
    {"write 2", [] { return static_cast<long>(write(2, "", 0)); }, 'A', 'A'},
    {"write 3", [] { return static_cast<long>(write(3, "", 0)); }, 'P', 'P'},
    {"poll", [] { return static_cast<long>(poll(nullptr, 0, 0)); }, 'A', 'A'},
    {"pread 0", [] { return static_cast<long>(pread(0, &byte, 1, 0)); }, 'P', 'A'},
    {"pread 3", [] { return static_cast<long>(pread(3, &byte, 1, 0)); }, 'P', 'P'},
    {"lseek 0", [] { return static_cast<long>(lseek(0, 0, SEEK_SET)); }, 'P', 'A'},
    {"lseek 3", [] { return static_cast<long>(lseek(3, 0, SEEK_SET)); }, 'P', 'P'},
    {"futex", [] { return syscall(SYS_futex, &futex_word, FUTEX_WAKE, 1, nullptr, nullptr, 0); },
     'P', 'A'},
    {"getpid", [] { return syscall(SYS_getpid); }, 'P', 'P'},
    {"openat", [] { return static_cast<long>(open("/dev/null", O_RDONLY)); }, 'P', 'P'},
    {"mmap", [] { return syscall(SYS_mmap, nullptr, 4096, 3, 0x22, -1, 0); }, 'P', 'P'},
    {"dup", [] { return static_cast<long>(dup(0)); }, 'P', 'P'},
    {"munmap", [] { return syscall(SYS_munmap, &byte, 1); }, 'P', 'P'},
    // A worker's end blocks its signals; nothing may unblock or set them.
    {"rt_sigprocmask block",
     [] { return syscall(SYS_rt_sigprocmask, SIG_BLOCK, &no_signals, nullptr, 8); }, 'P', 'A'},
    {"rt_sigprocmask set",
     [] { return syscall(SYS_rt_sigprocmask, SIG_SETMASK, &no_signals, nullptr, 8); }, 'P', 'P'},
};

// Runs `body` in a child that confines itself first (unless `confined` is false), standard
// input /dev/null, descriptor 3 a file too; returns the wait status and what it wrote to
// standard output.
int run_confined(confinement kind, void (*body)(), std::string& out, bool confined = true) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 0) < 0 || dup2(null, 3) < 0 || dup2(pipe_ends[1], 1) < 0) {
            _exit(125);
        }
        if (confined) {
            confine_process(kind);
        }
        body();
        _exit(0);
    }
    close(pipe_ends[1]);
    char block[256];
    for (ssize_t got; (got = read(pipe_ends[0], block, sizeof block)) > 0;) {
        out.append(block, static_cast<std::size_t>(got));
    }
    close(pipe_ends[0]);
    int status = -1;
    waitpid(child, &status, 0);
    return status;
}

void try_every_probe() {
    for (const probe& one : probes) {
        errno = 0;
        const long result = one.call();
        const char outcome = result >= 0 ? 'A' : errno == EPERM ? 'P' : 'O';
        if (write(1, &outcome, 1) != 1) {
            _exit(124);
        }
    }
}

TEST(confinement, allows_the_listed_calls_and_refuses_every_other) {
    for (const confinement kind : {confinement::stream, confinement::parallel}) {
        std::string outcomes;
        const int status = run_confined(kind, try_every_probe, outcomes);
        const char* label = kind == confinement::stream ? "stream" : "parallel";
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << label << ": " << status;
        ASSERT_EQ(outcomes.size(), std::size(probes)) << label;
        for (std::size_t i = 0; i < std::size(probes); ++i) {
            const char expected =
                kind == confinement::stream ? probes[i].stream : probes[i].parallel;
            EXPECT_EQ(outcomes[i], expected) << label << ": " << probes[i].name;
        }
    }
}

#if defined(__x86_64__)
// The same call numbers mean other calls in the x32 and 32-bit ABIs: such a call ends the
// process, whatever the number.
TEST(confinement, a_call_through_another_abi_ends_the_process) {
    const struct {
        const char* name;
        void (*body)();
    } cases[] = {
        {"x32 getpid", [] { syscall(0x40000000 | SYS_getpid); }},
        {"x32 write 2", [] { syscall(0x40000000 | SYS_write, 2, "", 0); }},
        // int 0x80: the 32-bit ABI, where 20 is getpid.
        {"i386 getpid",
         [] {
             long result = 20;
             asm volatile("int $0x80" : "+a"(result) : : "memory");
         }},
    };
    for (const auto& one : cases) {
        std::string out;
        const int unconfined = run_confined(confinement::stream, one.body, out, false);
        if (!WIFEXITED(unconfined)) {
            std::cout << one.name << " left out: this kernel has no such ABI (status " << unconfined
                      << " unconfined)\n";
            continue;
        }
        for (const confinement kind : {confinement::stream, confinement::parallel}) {
            const int status = run_confined(kind, one.body, out);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS)
                << one.name << ": status " << status;
        }
    }
}
#endif

}  // namespace
}  // namespace letterruns
