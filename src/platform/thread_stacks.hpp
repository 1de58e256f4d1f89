#pragma once

#include <cstddef>

namespace letterruns {

// Stacks for the parallel reader's threads, of the program's own, from one mapping made before
// the process confines itself, each with a guard page below it.
//
// Why not the C library's stacks: glibc sizes them by `ulimit -s` and keeps those of finished
// threads in a cache; once the cache passes 40 MiB (six threads of the default 8 MiB, or one of
// 64 MiB) a join unmaps stacks, the confined process may not unmap, and glibc aborts. A stack
// the program provides is neither cached nor unmapped by the C library, and its size is the
// same on every machine.
class thread_stacks {
public:
    // A worker needs little: its buffers are elsewhere, and its deepest calls are the kernels.
    static constexpr std::size_t stack_size = 256 * 1024;

    thread_stacks() = default;
    thread_stacks(const thread_stacks&) = delete;
    thread_stacks& operator=(const thread_stacks&) = delete;
    ~thread_stacks() { release(); }

    // Maps `count` stacks; false when the system has no memory (or address space) for them.
    bool reserve(std::size_t count);

    // Unmaps the stacks: only once their threads have ended, and before confinement.
    void release();

    // The lowest byte of stack `index`, `stack_size` bytes long.
    void* stack(std::size_t index) const;

private:
    void* mapping_ = nullptr;
    std::size_t size_ = 0;
    std::size_t guard_ = 0;
};

}  // namespace letterruns
