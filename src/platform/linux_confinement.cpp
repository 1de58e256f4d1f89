// Self-confinement with seccomp in filter mode. The filter allows read on descriptor 0, write on
// descriptors 1 and 2, poll (to wait out non-blocking descriptors), and what ending the process
// takes; for the parallel reader also positioned reads and seeks of descriptor 0 and futex (its
// threads wait for each other). Every other call fails with EPERM. A call made through another
// system call ABI ends the process, since the filter's numbers would mean other calls there.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <iterator>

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

constexpr unsigned allow = SECCOMP_RET_ALLOW;
constexpr unsigned refuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
constexpr unsigned short load_word = BPF_LD | BPF_W | BPF_ABS;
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
constexpr long parallel_free_calls[] = {
    __NR_futex,
#if defined(__NR_futex_time64)
    __NR_futex_time64,
#endif
};

// A call allowed on some descriptors only.
struct descriptor_rule {
    long call;
    unsigned descriptors[2];
    unsigned count;
};
constexpr descriptor_rule stream_rules[] = {
    {__NR_read, {STDIN_FILENO}, 1},
    {__NR_write, {STDOUT_FILENO, STDERR_FILENO}, 2},
};
constexpr descriptor_rule parallel_rules[] = {
    {__NR_pread64, {STDIN_FILENO}, 1},
    {__NR_lseek, {STDIN_FILENO}, 1},
#if defined(__NR__llseek)
    {__NR__llseek, {STDIN_FILENO}, 1},
#endif
};

// Layout: the architecture checks; one jump a call, first the free calls (to the allowance),
// then the descriptor rules (each to a block of its own); the refusal and the allowance; then
// the blocks, each loading the descriptor and allowing the listed ones.
class filter_program {
public:
    explicit filter_program(bool parallel) {
        add(load_word, offset_arch);
        add(equals, native_arch, 1, 0);
        add(give, SECCOMP_RET_KILL_PROCESS);
        add(load_word, offset_nr);
#if defined(__x86_64__)
        add(at_least, 0x40000000u /* __X32_SYSCALL_BIT */, 0, 1);
        add(give, SECCOMP_RET_KILL_PROCESS);
#endif
        const long* frees[2] = {free_calls, parallel_free_calls};
        const std::size_t free_counts[2] = {std::size(free_calls),
                                            parallel ? std::size(parallel_free_calls) : 0};
        const descriptor_rule* rules[2] = {stream_rules, parallel_rules};
        const std::size_t rule_counts[2] = {std::size(stream_rules),
                                            parallel ? std::size(parallel_rules) : 0};
        const std::size_t jumps = free_counts[0] + free_counts[1] + rule_counts[0] + rule_counts[1];
        const std::size_t refusal = length_ + jumps;
        const std::size_t allowance = refusal + 1;
        for (int set = 0; set < 2; ++set) {
            for (std::size_t i = 0; i < free_counts[set]; ++i) {
                jump_to(static_cast<unsigned>(frees[set][i]), allowance);
            }
        }
        std::size_t block = allowance + 1;
        for (int set = 0; set < 2; ++set) {
            for (std::size_t i = 0; i < rule_counts[set]; ++i) {
                jump_to(static_cast<unsigned>(rules[set][i].call), block);
                block += rules[set][i].count + 3;
            }
        }
        add(give, refuse);
        add(give, allow);
        for (int set = 0; set < 2; ++set) {
            for (std::size_t i = 0; i < rule_counts[set]; ++i) {
                const descriptor_rule& rule = rules[set][i];
                add(load_word, offset_fd);
                for (unsigned k = 0; k < rule.count; ++k) {
                    // Past the remaining checks and the refusal, onto this block's allowance.
                    add(equals, rule.descriptors[k], static_cast<unsigned char>(rule.count - k), 0);
                }
                add(give, refuse);
                add(give, allow);
            }
        }
    }

    sock_fprog program() {
        return {static_cast<unsigned short>(length_), code_};
    }

private:
    void add(unsigned short code, unsigned k, unsigned char if_true = 0,
             unsigned char if_false = 0) {
        code_[length_++] = {code, if_true, if_false, k};
    }
    // Jumps count the instructions skipped.
    void jump_to(unsigned call, std::size_t target) {
        add(equals, call, static_cast<unsigned char>(target - length_ - 1), 0);
    }

    sock_filter code_[64] = {};
    std::size_t length_ = 0;
};

#endif

}  // namespace

void confine_process(confinement kind) {
#if !defined(LETTERRUNS_UNKNOWN_ARCH)
    filter_program filter(kind == confinement::parallel);
    sock_fprog program = filter.program();
    // no_new_privs lets an unprivileged process install a filter, and keeps an exec (were one
    // possible) from gaining privileges. Either failing leaves the program working, unconfined.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return;
    }
    // Every thread at once: the parallel reader's workers are already running.
    if (syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) != 0) {
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0);
    }
#endif
}

}  // namespace letterruns
