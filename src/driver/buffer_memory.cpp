/*
 * Maps zeroed working memory and faults all of it in before the constructor returns. Each object
 * owns its mapping alone: moves hand it over and leave the source empty, and release unmaps it
 * once and nulls the pointer.
 */
#include "driver/buffer_memory.hpp"

#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace letterruns {

namespace {

#if defined(__linux__)
constexpr std::size_t huge_page = std::size_t{2} << 20;
#endif

}  // namespace

buffer_memory::buffer_memory(std::size_t size, bool huge_pages) {
#if defined(__linux__)
    // Whole huge pages, from a huge-page border of a larger reservation; or whole pages.
    const std::size_t unit = huge_pages ? huge_page : 4096;
    // Rounded up to the unit: 5000 bytes become 8192 with small pages, or 2 MiB with huge pages.
    size_ = (size + unit - 1) / unit * unit;
    // One huge page more than needed, so a huge-page border lies inside it; PROT_NONE with
    // MAP_NORESERVE takes no memory until mprotect opens the part that is kept.
    void* reserved = mmap(nullptr, size_ + huge_page, PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(reserved);
    const std::uintptr_t aligned = (start + unit - 1) / unit * unit;
    if (aligned != start) {
        // With huge pages and size_ 4 MiB, a 6 MiB reservation starting 1 MiB past a border loses
        // 1 MiB here and the 1 MiB past aligned + size_ below.
        munmap(reserved, aligned - start);
    }
    const std::uintptr_t end = start + size_ + unit;
    if (end != aligned + size_) {
        munmap(reinterpret_cast<void*>(aligned + size_), end - (aligned + size_));
    }
    data_ = reinterpret_cast<std::uint8_t*>(aligned);
    if (mprotect(data_, size_, PROT_READ | PROT_WRITE) != 0) {
        release();
        throw std::bad_alloc();
    }
    if (huge_pages) {
        madvise(data_, size_, MADV_HUGEPAGE);  // advice: refused, it leaves small pages
    }
    // Fault everything in now, in one call where the system has it.
#if defined(MADV_POPULATE_WRITE)
    if (madvise(data_, size_, MADV_POPULATE_WRITE) == 0) {
        return;
    }
#endif
    // One write per 4 KiB page faults each page in; writing zero keeps the memory zeroed.
    for (std::size_t offset = 0; offset < size_; offset += 4096) {
        data_[offset] = 0;
    }
#else
    (void)huge_pages;
    size_ = size;
    data_ = new std::uint8_t[size]();
#endif
}

buffer_memory::buffer_memory(buffer_memory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

buffer_memory& buffer_memory::operator=(buffer_memory&& other) noexcept {
    // Without this check a self-move would unmap the memory it then goes on holding.
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

buffer_memory::~buffer_memory() {
    release();
}

void buffer_memory::release() {
    if (data_ == nullptr) {
        return;
    }
#if defined(__linux__)
    munmap(data_, size_);
#else
    delete[] data_;
#endif
    data_ = nullptr;
}

}  // namespace letterruns
