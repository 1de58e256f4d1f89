#pragma once

#include <cstddef>
#include <cstdint>

namespace letterruns {

// Buffers laid one after another in one mapping each start on a cache line.
constexpr std::size_t round_to_cache_line(std::size_t size) {
    return (size + 63) / 64 * 64;
}

// Zeroed memory for large working buffers, set up in full before use. Page faults are dear
// (a virtual machine pays an exit for each): on Linux the memory is populated by one system
// call, not faulted in page by page, and with `huge_pages` comes in transparent huge pages
// where the system allows (whole 2 MiB pages: fewer faults still, more resident memory).
class buffer_memory {
public:
    static constexpr std::size_t whole = SIZE_MAX;

    buffer_memory() = default;
    // Reserved, and populated up to `populated` bytes; throws std::bad_alloc when it cannot be
    // reserved. Pages not populated are faulted in as they are used.
    explicit buffer_memory(std::size_t size, bool huge_pages = false,
                           std::size_t populated = whole);
    buffer_memory(buffer_memory&& other) noexcept;
    buffer_memory& operator=(buffer_memory&& other) noexcept;
    buffer_memory(const buffer_memory&) = delete;
    buffer_memory& operator=(const buffer_memory&) = delete;
    ~buffer_memory();

    // Reserved (address space and commit charge) but not populated: the caller calls
    // populate() once it knows it will use the memory. Throws std::bad_alloc.
    static buffer_memory reserve(std::size_t size, bool huge_pages);

    // Faults the memory in, up to `size` bytes of it. False when the system refused (no memory
    // for it): the caller gives the memory back rather than touch it page by page, which under
    // a memory limit would meet the OOM killer instead of an error. True where the system has
    // no such call.
    bool populate(std::size_t size = whole);

    std::uint8_t* data() const { return data_; }
    // The bytes mapped: the size asked for, rounded up to whole pages (huge ones if asked).
    std::size_t size() const { return size_; }

private:
    void release();

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace letterruns
