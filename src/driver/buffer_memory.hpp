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
    buffer_memory() = default;
    explicit buffer_memory(std::size_t size, bool huge_pages = false);
    buffer_memory(buffer_memory&& other) noexcept;
    buffer_memory& operator=(buffer_memory&& other) noexcept;
    buffer_memory(const buffer_memory&) = delete;
    buffer_memory& operator=(const buffer_memory&) = delete;
    ~buffer_memory();

    std::uint8_t* data() const { return data_; }

private:
    void release();

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace letterruns
