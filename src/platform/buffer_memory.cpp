#include "platform/buffer_memory.hpp"

#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>

#include <cerrno>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace letterruns {

namespace {

#if defined(__linux__) || defined(_WIN32)
constexpr std::size_t page = 4096;
#endif
#if defined(__linux__)
constexpr std::size_t huge_page = std::size_t{2} << 20;
#endif

}  // namespace

buffer_memory::buffer_memory(std::size_t size, bool huge_pages, std::size_t populated)
    : buffer_memory(reserve(size, huge_pages)) {
    populate(populated);
}

buffer_memory buffer_memory::reserve(std::size_t size, bool huge_pages) {
    buffer_memory memory;
#if defined(__linux__)
    // Whole huge pages from a huge-page border: a reservation larger by the most that a
    // page-aligned start can lie before that border, trimmed at both ends, so that nothing
    // beyond the buffers is left counted against the address-space limit.
    const std::size_t unit = huge_pages ? huge_page : page;
    const std::size_t size_in_units = (size + unit - 1) / unit * unit;
    const std::size_t slack = unit - page;
    void* reserved = mmap(nullptr, size_in_units + slack, PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(reserved);
    const std::uintptr_t aligned = (start + unit - 1) / unit * unit;
    const std::uintptr_t end = start + size_in_units + slack;
    if (aligned != start) {
        munmap(reserved, aligned - start);
    }
    if (end != aligned + size_in_units) {
        munmap(reinterpret_cast<void*>(aligned + size_in_units), end - (aligned + size_in_units));
    }
    memory.data_ = reinterpret_cast<std::uint8_t*>(aligned);
    memory.size_ = size_in_units;
    // Writable only now: the commit charge (vm.overcommit_memory=2) is for these bytes alone.
    if (mprotect(memory.data_, memory.size_, PROT_READ | PROT_WRITE) != 0) {
        throw std::bad_alloc();  // the destructor unmaps it
    }
    if (huge_pages) {
        madvise(memory.data_, memory.size_, MADV_HUGEPAGE);  // advice: refused, small pages
    }
#elif defined(_WIN32)
    // Reserved, then committed: the commit charge is taken here, and a commit limit refuses
    // the buffers as on Linux. Committed pages are zero and take memory only once touched.
    (void)huge_pages;
    const std::size_t size_in_pages = (size + page - 1) / page * page;
    void* reserved = VirtualAlloc(nullptr, size_in_pages, MEM_RESERVE, PAGE_NOACCESS);
    if (reserved == nullptr) {
        throw std::bad_alloc();
    }
    memory.data_ = static_cast<std::uint8_t*>(reserved);
    memory.size_ = size_in_pages;
    if (VirtualAlloc(reserved, size_in_pages, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
        throw std::bad_alloc();  // the destructor releases the reservation
    }
#else
    (void)huge_pages;
    memory.size_ = size;
    memory.data_ = new std::uint8_t[size]();
#endif
    return memory;
}

bool buffer_memory::populate(std::size_t size) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const std::size_t pages = size >= size_ ? size_ : (size + page - 1) / page * page;
    // EINVAL: Linux before 5.14, without the call; the pages fault in as they are used.
    return pages == 0 || madvise(data_, pages, MADV_POPULATE_WRITE) == 0 || errno == EINVAL;
#else
    (void)size;
    return true;
#endif
}

buffer_memory::buffer_memory(buffer_memory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

buffer_memory& buffer_memory::operator=(buffer_memory&& other) noexcept {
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
#elif defined(_WIN32)
    VirtualFree(data_, 0, MEM_RELEASE);
#else
    delete[] data_;
#endif
    data_ = nullptr;
    size_ = 0;
}

}  // namespace letterruns
