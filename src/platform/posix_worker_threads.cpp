/*
 * Starts worker threads on stacks from thread_stacks, keeping each thread's entry and argument in
 * starts_. reserve must come first and sets how many may start. join_all waits for them all, and
 * release comes last.
 */
#include <new>

#include "platform/worker_threads.hpp"

namespace letterruns {

bool worker_threads::reserve(std::size_t count) {
    try {
        // Reserving now means later push_backs neither throw nor move starts_, so &starts_[index]
        // stays valid for a running thread.
        starts_.reserve(count);
        threads_.reserve(count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    reserved_ = count;
    return stacks_.reserve(count);
}

bool worker_threads::start(entry main, void* argument) {
    pthread_attr_t attributes;
    if (threads_.size() == reserved_ || pthread_attr_init(&attributes) != 0) {
        return false;
    }
    const std::size_t index = threads_.size();
    starts_.push_back({main, argument});
    const auto thread_main = [](void* start) -> void* {
        const auto& what = *static_cast<const start_argument*>(start);
        what.main(what.argument);
        return nullptr;
    };
    pthread_t thread;
    const bool started =
        pthread_attr_setstack(&attributes, stacks_.stack(index), thread_stacks::stack_size) == 0 &&
        pthread_create(&thread, &attributes, thread_main, &starts_[index]) == 0;
    pthread_attr_destroy(&attributes);
    if (started) {
        threads_.push_back(thread);
    } else {
        // Dropping the entry keeps starts_ the same length as threads_, so the next thread gets
        // this index and this stack.
        starts_.pop_back();
    }
    return started;
}

void worker_threads::join_all() {
    for (const pthread_t thread : threads_) {
        pthread_join(thread, nullptr);
    }
    threads_.clear();
    starts_.clear();
}

void worker_threads::release() {
    reserved_ = 0;
    stacks_.release();
    std::vector<start_argument>().swap(starts_);
    decltype(threads_)().swap(threads_);
}

}  // namespace letterruns
