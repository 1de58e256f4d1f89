// Self-confinement with seccomp in filter mode. The filter allows read on descriptor 0, write on
// descriptors 1 and 2, poll (to wait out non-blocking descriptors), and what ending the process
// takes; every other call fails with EPERM. A call made through another system call ABI ends
// the process, since the filter's numbers would mean other calls there.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/confinement.hpp"

namespace letterruns {

namespace {

#if defined(__x86_64__)
constexpr unsigned native_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned native_arch = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
constexpr unsigned native_arch = AUDIT_ARCH_I386;
#else
#define LETTERRUNS_UNKNOWN_ARCH
#endif

#if !defined(LETTERRUNS_UNKNOWN_ARCH)

constexpr unsigned offset_nr = offsetof(seccomp_data, nr);
constexpr unsigned offset_arch = offsetof(seccomp_data, arch);
// The low 32 bits of the first argument: a descriptor is an unsigned int to the kernel.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned offset_fd = offsetof(seccomp_data, args);
#else
constexpr unsigned offset_fd = offsetof(seccomp_data, args) + 4;
#endif

constexpr sock_filter statement(unsigned short code, unsigned k) {
    return {code, 0, 0, k};
}
constexpr sock_filter jump(unsigned short code, unsigned k, unsigned char if_true,
                           unsigned char if_false) {
    return {code, if_true, if_false, k};
}

constexpr unsigned allow = SECCOMP_RET_ALLOW;
constexpr unsigned refuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
constexpr unsigned load_word = BPF_LD | BPF_W | BPF_ABS;
constexpr unsigned short equals = BPF_JMP | BPF_JEQ | BPF_K;
constexpr unsigned short at_least = BPF_JMP | BPF_JGE | BPF_K;
constexpr unsigned short give = BPF_RET | BPF_K;

// The calls allowed whatever their arguments.
constexpr long free_calls[] = {
#if defined(__NR_poll)
    __NR_poll,
#endif
    __NR_ppoll, __NR_exit, __NR_exit_group, __NR_rt_sigreturn, __NR_restart_syscall,
};
constexpr unsigned char free_count = sizeof free_calls / sizeof free_calls[0];

// Layout: arch check, the x32 check, read and write dispatch, the free calls, then the tails.
struct filter_program {
    sock_filter code[32];
    unsigned short length = 0;

    constexpr filter_program() : code{} {
        auto add = [this](sock_filter instruction) { code[length++] = instruction; };
        add(statement(load_word, offset_arch));
        add(jump(equals, native_arch, 1, 0));
        add(statement(give, SECCOMP_RET_KILL_PROCESS));
        add(statement(load_word, offset_nr));
#if defined(__x86_64__)
        add(jump(at_least, 0x40000000u /* __X32_SYSCALL_BIT */, 0, 1));
        add(statement(give, SECCOMP_RET_KILL_PROCESS));
#endif
        // Jumps count the instructions skipped. After the free-call checks come the refusal,
        // the allowance, the read check (4 instructions) and the write check.
        add(jump(equals, __NR_read, free_count + 3, 0));
        add(jump(equals, __NR_write, free_count + 6, 0));
        for (unsigned char i = 0; i < free_count; ++i) {
            add(jump(equals, static_cast<unsigned>(free_calls[i]),
                     static_cast<unsigned char>(free_count - i), 0));
        }
        add(statement(give, refuse));
        add(statement(give, allow));
        // read: descriptor 0 only.
        add(statement(load_word, offset_fd));
        add(jump(equals, STDIN_FILENO, 0, 1));
        add(statement(give, allow));
        add(statement(give, refuse));
        // write: descriptors 1 and 2 only.
        add(statement(load_word, offset_fd));
        add(jump(equals, STDOUT_FILENO, 1, 0));
        add(jump(equals, STDERR_FILENO, 0, 1));
        add(statement(give, allow));
        add(statement(give, refuse));
    }
};

#endif

}  // namespace

void confine_process() {
#if !defined(LETTERRUNS_UNKNOWN_ARCH)
    static constexpr filter_program program;
    sock_fprog filter{program.length, const_cast<sock_filter*>(program.code)};
    // no_new_privs lets an unprivileged process install a filter, and keeps an exec (were one
    // possible) from gaining privileges. Either failing leaves the program working, unconfined.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) {
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0);
    }
#endif
}

}  // namespace letterruns
