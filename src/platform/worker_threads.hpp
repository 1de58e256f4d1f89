#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#if defined(_WIN32)
#include <cstdint>
#else
#include <pthread.h>

#include <condition_variable>
#endif

#include "platform/thread_stacks.hpp"

namespace letterruns {

// The parallel reader's threads, and the lock and the condition they wait on: the platform's
// part of it. POSIX threads run on the program's own stacks (thread_stacks.hpp); Windows threads
// come from msvcrt, and the lock and condition from KERNEL32.dll, so that the program still
// needs no other DLL (mingw-w64's win32 thread model has no std::mutex either).
#if defined(_WIN32)
class worker_mutex {
public:
    void lock();
    void unlock();

private:
    friend class worker_condition;
    void* lock_ = nullptr;  // an SRWLOCK, which is one pointer, zero when free
};

class worker_condition {
public:
    template <class Predicate>
    void wait(std::unique_lock<worker_mutex>& lock, Predicate ready) {
        while (!ready()) {
            sleep(*lock.mutex());
        }
    }
    void notify_all();

private:
    void sleep(worker_mutex& mutex);
    void* condition_ = nullptr;  // a CONDITION_VARIABLE, likewise
};
#else
using worker_mutex = std::mutex;
using worker_condition = std::condition_variable;
#endif

class worker_threads {
public:
    using entry = void (*)(void* argument);

    worker_threads() = default;
    worker_threads(const worker_threads&) = delete;
    worker_threads& operator=(const worker_threads&) = delete;

    // Room for `count` threads; false when the system has no memory (or address space) for them.
    bool reserve(std::size_t count);

    // Starts the next thread, `main(argument)`; false when the system refuses it.
    bool start(entry main, void* argument);

    // Waits for every thread started, and forgets them.
    void join_all();

    // Gives back all that reserve() took: only once every thread has been joined.
    void release();

    std::size_t size() const { return threads_.size(); }

    // What a thread runs; kept by the object until it is joined.
    struct start_argument {
        entry main;
        void* argument;
    };

private:
    std::size_t reserved_ = 0;            // threads reserved for
    std::vector<start_argument> starts_;  // reserved in full: each thread reads its own
#if defined(_WIN32)
    std::vector<std::uintptr_t> threads_;  // handles from _beginthreadex
#else
    thread_stacks stacks_;
    std::vector<pthread_t> threads_;
#endif
};

}  // namespace letterruns
