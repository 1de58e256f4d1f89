#include <process.h>
#include <windows.h>

#include <new>

#include "platform/worker_threads.hpp"

namespace letterruns {

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

void worker_mutex::lock() {
    AcquireSRWLockExclusive(reinterpret_cast<SRWLOCK*>(&lock_));
}

void worker_mutex::unlock() {
    ReleaseSRWLockExclusive(reinterpret_cast<SRWLOCK*>(&lock_));
}

void worker_condition::sleep(worker_mutex& mutex) {
    SleepConditionVariableSRW(reinterpret_cast<CONDITION_VARIABLE*>(&condition_),
                              reinterpret_cast<SRWLOCK*>(&mutex.lock_), INFINITE, 0);
}

void worker_condition::notify_all() {
    WakeAllConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(&condition_));
}

namespace {

unsigned __stdcall run_thread(void* start) {
    const auto& what = *static_cast<const worker_threads::start_argument*>(start);
    what.main(what.argument);
    return 0;
}

}  // namespace

bool worker_threads::reserve(std::size_t count) {
    try {
        starts_.reserve(count);
        threads_.reserve(count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    reserved_ = count;
    return true;
}

// _beginthreadex, not CreateThread: the workers write through msvcrt, whose per-thread data
// it sets up.
bool worker_threads::start(entry main, void* argument) {
    if (threads_.size() == reserved_) {
        return false;
    }
    const std::size_t index = threads_.size();
    starts_.push_back({main, argument});
    // The same stack size as on POSIX systems, reserved and committed only as it grows.
    const std::uintptr_t thread =
        _beginthreadex(nullptr, thread_stacks::stack_size, run_thread, &starts_[index],
                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == 0) {
        starts_.pop_back();
        return false;
    }
    threads_.push_back(thread);
    return true;
}

void worker_threads::join_all() {
    for (const std::uintptr_t thread : threads_) {
        const auto handle = reinterpret_cast<HANDLE>(thread);
        WaitForSingleObject(handle, INFINITE);
        CloseHandle(handle);
    }
    threads_.clear();
    starts_.clear();
}

void worker_threads::release() {
    reserved_ = 0;
    std::vector<start_argument>().swap(starts_);
    decltype(threads_)().swap(threads_);
}

}  // namespace letterruns
