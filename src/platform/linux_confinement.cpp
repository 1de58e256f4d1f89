// Self-confinement with seccomp, through libseccomp. The policy is the list of rules below:
// every call not listed fails with EPERM, and a call through another system call ABI (the
// x32 one on x86-64, or another architecture's) ends the process, since the listed numbers
// would mean other calls there.
#include <seccomp.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/confinement.hpp"

namespace letterruns {

namespace {

constexpr int any_descriptor = -1;

// A call allowed with one first argument (a descriptor; rt_sigprocmask's `how`), or with any.
struct rule {
    int call;
    int descriptor;
};

// The stream reader reads standard input, writes standard output and standard error, waits
// for them with poll where they are non-blocking, and ends.
const rule stream_rules[] = {
    {SCMP_SYS(read), STDIN_FILENO},
    {SCMP_SYS(write), STDOUT_FILENO},
    {SCMP_SYS(write), STDERR_FILENO},
    {SCMP_SYS(poll), any_descriptor},
    {SCMP_SYS(ppoll), any_descriptor},
    {SCMP_SYS(exit), any_descriptor},
    {SCMP_SYS(exit_group), any_descriptor},
    {SCMP_SYS(rt_sigreturn), any_descriptor},
    {SCMP_SYS(restart_syscall), any_descriptor},
};

// The parallel reader's workers also read standard input at an offset, move its offset, and
// wait for each other. As a worker ends, the C library blocks its signals (glibc's thread exit).
const rule parallel_rules[] = {
    {SCMP_SYS(pread64), STDIN_FILENO},        {SCMP_SYS(lseek), STDIN_FILENO},
    {SCMP_SYS(_llseek), STDIN_FILENO},        {SCMP_SYS(futex), any_descriptor},
    {SCMP_SYS(futex_time64), any_descriptor}, {SCMP_SYS(rt_sigprocmask), SIG_BLOCK},
};

// A call this architecture lacks (poll on ARM64, _llseek on 64-bit systems) has a negative
// pseudo-number: libseccomp adds a rule no call matches, or refuses it; either way the filter
// is whole. Any other refusal leaves the process unconfined rather than wrongly confined.
bool add(scmp_filter_ctx filter, const rule& one) {
    // The kernel takes a descriptor as an unsigned int: only its low 32 bits are compared.
    const int added = one.descriptor == any_descriptor
                          ? seccomp_rule_add(filter, SCMP_ACT_ALLOW, one.call, 0)
                          : seccomp_rule_add(filter, SCMP_ACT_ALLOW, one.call, 1,
                                             SCMP_A0_64(SCMP_CMP_MASKED_EQ, 0xffffffffu,
                                                        static_cast<scmp_datum_t>(one.descriptor)));
    return added == 0 || one.call < 0;
}

}  // namespace

void confine_process(confinement kind) {
    // Any failure leaves the program working, unconfined.
    const scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (filter == nullptr) {
        return;
    }
    // no_new_privs (libseccomp's default) lets an unprivileged process install the filter and
    // keeps an exec, were one possible, from gaining privileges. TSYNC: every thread at once,
    // the parallel reader's workers are already running.
    bool ready = seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) == 0 &&
                 seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1) == 0;
    for (const rule& one : stream_rules) {
        ready = ready && add(filter, one);
    }
    if (kind == confinement::parallel) {
        for (const rule& one : parallel_rules) {
            ready = ready && add(filter, one);
        }
    }
    if (ready) {
        seccomp_load(filter);
    }
    seccomp_release(filter);
}

}  // namespace letterruns
