// Huge pages and populated stretches for the Python module's results (see result_memory.hpp).
#include "result_memory.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace letterruns_python {

namespace {

constexpr std::size_t page = 4096;
constexpr std::size_t huge_page = std::size_t{2} << 20;
// What precedes a result's first byte in its mapping: a bytes object's header and the C
// library's, or the C library's alone for offsets, rounded up to what the C library adds to a
// request.
constexpr std::size_t bytes_header = 64;
constexpr std::size_t items_header = 32;

// Fresh memory is dear here: each page faults in as it is first written (on a virtual machine
// the host may fault it in too, 4 KiB at a time). A large result is therefore asked to come
// in huge pages, and what is about to be written is populated in one call first. Both are
// advice: where the system declines, pages fault in as before.
//
// The advice marks a range of the mapping, and a mark that covers only part of a mapping
// splits it in two, which the C library then cannot move (mremap) when the result grows: it
// copies instead. So the advice covers every page of the result, and large capacities are
// whole huge pages less the header, so that the result's pages are its mapping's pages.
std::size_t large_capacity(std::size_t wanted, std::size_t header) {
    return wanted < huge_page ? wanted
                              : (wanted + header + huge_page - 1) / huge_page * huge_page - header;
}

void advise_huge_pages(char* data, std::size_t capacity, std::size_t header) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (capacity < huge_page - header) {
        return;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(data) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + capacity + page - 1) / page * page;
    madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)data;
    (void)capacity;
    (void)header;
#endif
}

}  // namespace

void populate(char* begin, char* end, char* from, char* to) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const auto low = reinterpret_cast<std::uintptr_t>(begin);
    const auto high = reinterpret_cast<std::uintptr_t>(end);
    auto start = reinterpret_cast<std::uintptr_t>(from) / huge_page * huge_page;
    auto stop = (reinterpret_cast<std::uintptr_t>(to) + huge_page - 1) / huge_page * huge_page;
    start = std::max(start, (low + page - 1) / page * page);
    stop = std::min(stop, high / page * page);
    if (stop > start) {
        madvise(reinterpret_cast<void*>(start), stop - start, MADV_POPULATE_WRITE);
    }
#else
    (void)begin;
    (void)end;
    (void)from;
    (void)to;
#endif
}

growing_bytes::growing_bytes(std::size_t capacity)
    : object_(PyBytes_FromStringAndSize(
          nullptr, static_cast<Py_ssize_t>(large_capacity(capacity, bytes_header)))) {
    if (object_ == nullptr) {
        throw py::error_already_set();
    }
    advise_huge_pages(data(), this->capacity(), bytes_header);
}

void growing_bytes::grow(std::size_t capacity) {
    resize(large_capacity(capacity, bytes_header));
    advise_huge_pages(data(), this->capacity(), bytes_header);
}

py::bytes growing_bytes::take(std::size_t length) {
    resize(length);
    return py::reinterpret_steal<py::bytes>(std::exchange(object_, nullptr));
}

void growing_bytes::resize(std::size_t capacity) {
    if (_PyBytes_Resize(&object_, static_cast<Py_ssize_t>(capacity)) != 0) {
        object_ = nullptr;
        throw py::error_already_set();
    }
}

offsets_memory offsets_memory::copy_of(const std::uint64_t* items, std::size_t length) {
    if (length == 0) {
        return {};
    }
    auto* copy = static_cast<std::uint64_t*>(std::malloc(length * sizeof(std::uint64_t)));
    if (copy == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(copy, items, length * sizeof(std::uint64_t));
    return {copy, length};
}

void growing_offsets::grow(std::size_t capacity) {
    const std::size_t bytes = large_capacity(capacity * sizeof(std::uint64_t), items_header);
    void* items = std::realloc(items_, bytes);
    if (items == nullptr) {
        throw std::bad_alloc();
    }
    items_ = static_cast<std::uint64_t*>(items);
    capacity_ = bytes / sizeof(std::uint64_t);
    advise_huge_pages(static_cast<char*>(items), bytes, items_header);
}

py::object growing_offsets::take(std::size_t length) {
    if (length == 0) {
        std::free(std::exchange(items_, nullptr));
    } else if (length < capacity_) {
        // Shrinking moves nothing: the C library gives back the pages past the end.
        void* items = std::realloc(items_, length * sizeof(std::uint64_t));
        if (items != nullptr) {
            items_ = static_cast<std::uint64_t*>(items);
        }
    }
    capacity_ = 0;
    return py::cast(offsets_memory(std::exchange(items_, nullptr), length));
}

}  // namespace letterruns_python
