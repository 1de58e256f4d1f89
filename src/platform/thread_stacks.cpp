#include "platform/thread_stacks.hpp"

#include <sys/mman.h>
#include <unistd.h>

namespace letterruns {

bool thread_stacks::reserve(std::size_t count) {
    if (count == 0) {
        return true;
    }
    const long page = sysconf(_SC_PAGESIZE);
    guard_ = page > 0 ? static_cast<std::size_t>(page) : 4096;
    const std::size_t each = guard_ + stack_size;
    // Pages are touched only as a stack grows into them: a few for each worker.
    void* mapping =
        mmap(nullptr, count * each, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        return false;
    }
    mapping_ = mapping;
    size_ = count * each;
    for (std::size_t i = 0; i < count; ++i) {
        // An overflow faults here instead of writing into the stack below.
        if (mprotect(static_cast<char*>(mapping) + i * each, guard_, PROT_NONE) != 0) {
            return false;
        }
    }
    return true;
}

void* thread_stacks::stack(std::size_t index) const {
    return static_cast<char*>(mapping_) + index * (guard_ + stack_size) + guard_;
}

void thread_stacks::release() {
    // At the program's exit the confined process may not unmap: the filter refuses it,
    // harmlessly. A parallel reader torn down unused, or one whose set-up failed, unmaps in time.
    if (mapping_ != nullptr) {
        munmap(mapping_, size_);
        mapping_ = nullptr;
        size_ = 0;
    }
}

}  // namespace letterruns
