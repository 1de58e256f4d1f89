#include <process.h>
#include <windows.h>

#include <new>

#include "platform/windows_calls.hpp"
#include "platform/worker_threads.hpp"

namespace letterruns {

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

// Where the system lacks the calls, reserve() refuses and no thread starts: the lock and the
// condition are then the calling thread's alone, and need nothing.
void worker_mutex::lock() {
    if (const auto acquire = windows_calls().acquire_srw_lock_exclusive; acquire != nullptr) {
        acquire(reinterpret_cast<SRWLOCK*>(&lock_));
    }
}

void worker_mutex::unlock() {
    if (const auto release = windows_calls().release_srw_lock_exclusive; release != nullptr) {
        release(reinterpret_cast<SRWLOCK*>(&lock_));
    }
}

void worker_condition::sleep(worker_mutex& mutex) {
    if (const auto sleep = windows_calls().sleep_condition_variable_srw; sleep != nullptr) {
        sleep(reinterpret_cast<CONDITION_VARIABLE*>(&condition_),
              reinterpret_cast<SRWLOCK*>(&mutex.lock_), INFINITE, 0);
    }
}

void worker_condition::notify_all() {
    if (const auto wake = windows_calls().wake_all_condition_variable; wake != nullptr) {
        wake(reinterpret_cast<CONDITION_VARIABLE*>(&condition_));
    }
}

namespace {

unsigned __stdcall run_thread(void* start) {
    const auto& what = *static_cast<const worker_threads::start_argument*>(start);
    what.main(what.argument);
    return 0;
}

}  // namespace

bool worker_threads::reserve(std::size_t count) {
    if (!windows_calls().has_threads()) {
        return false;  // Windows XP: one thread reads
    }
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
