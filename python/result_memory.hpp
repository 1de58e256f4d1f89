// How the Python module's large results take their memory: a bytes object and the module's
// own offsets, written without the GIL, in huge pages where the system grants them, each
// stretch's pages faulted in at once before it is written. The module's bindings hold no
// memory policy.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>

namespace letterruns_python {

namespace py = pybind11;

// Faults in the pages of [from, to) in one call, in whole huge pages where they fit inside
// [begin, end), the result's memory. Advice only; without the GIL.
void populate(char* begin, char* end, char* from, char* to);

// A result being filled: a bytes object no one else sees yet, written without the GIL and
// resized with it; large ones are resized by the C library moving pages, not bytes.
class growing_bytes {
public:
    explicit growing_bytes(std::size_t capacity);
    static py::object empty() { return py::bytes(); }
    growing_bytes(const growing_bytes&) = delete;
    growing_bytes& operator=(const growing_bytes&) = delete;
    ~growing_bytes() { Py_XDECREF(object_); }

    char* data() { return PyBytes_AS_STRING(object_); }
    std::size_t capacity() const { return static_cast<std::size_t>(PyBytes_GET_SIZE(object_)); }

    // With the GIL held.
    void grow(std::size_t capacity);
    py::bytes take(std::size_t length);

private:
    void resize(std::size_t capacity);

    PyObject* object_;
};

// Offsets in memory of the module's own, the items of a Python `Offsets` object: written in
// full before Python sees them and never moved or changed after, so that a buffer exported
// from them stays valid for as long as it is held (each export holds the object).
class offsets_memory {
public:
    offsets_memory() = default;
    // Takes `items`, from malloc, of `length` offsets.
    offsets_memory(std::uint64_t* items, std::size_t length) noexcept
        : items_(items), length_(length) {}
    static offsets_memory copy_of(const std::uint64_t* items, std::size_t length);
    offsets_memory(offsets_memory&& other) noexcept
        : items_(std::exchange(other.items_, nullptr)), length_(std::exchange(other.length_, 0)) {}
    offsets_memory& operator=(offsets_memory&& other) noexcept {
        std::swap(items_, other.items_);
        std::swap(length_, other.length_);
        return *this;
    }
    offsets_memory(const offsets_memory&) = delete;
    offsets_memory& operator=(const offsets_memory&) = delete;
    ~offsets_memory() { std::free(items_); }

    // Never null: an empty buffer still points somewhere.
    const std::uint64_t* data() const { return items_ != nullptr ? items_ : &none; }
    std::size_t size() const { return length_; }

private:
    static constexpr std::uint64_t none = 0;
    std::uint64_t* items_ = nullptr;
    std::size_t length_ = 0;
};

// Offsets being filled, as growing_bytes is: allocated here, written without the GIL, cut to
// their length and handed to Python as an Offsets object at the end. Large ones grow by the C
// library moving pages, not bytes.
class growing_offsets {
public:
    explicit growing_offsets(std::size_t capacity) { grow(capacity); }
    static py::object empty() { return py::cast(offsets_memory()); }
    growing_offsets(const growing_offsets&) = delete;
    growing_offsets& operator=(const growing_offsets&) = delete;
    ~growing_offsets() { std::free(items_); }

    std::uint64_t* data() { return items_; }
    std::size_t capacity() const { return capacity_; }

    void grow(std::size_t capacity);
    // With the GIL held.
    py::object take(std::size_t length);

private:
    std::uint64_t* items_ = nullptr;
    std::size_t capacity_ = 0;
};

// Below this a copy is cheaper than letting go of the GIL and taking it back.
constexpr std::size_t copy_without_gil = std::size_t{1} << 20;

// A result built from blocks, of bytes (growing_bytes) or of offsets (growing_offsets): made
// of the first block's size when that is all there is; when more come, of the size the output
// so far foretells for the whole input, an eighth more, so that it is seldom resized (a resize
// holds the GIL, and a large one takes milliseconds). Room that is never written is never
// populated: the memory held is the output's. With the GIL held, except the copy of a large
// block and what is written at `end()`.
template <class storage>
class result {
public:
    using item = std::remove_pointer_t<decltype(std::declval<storage&>().data())>;

    // `foretold`: the whole output at the rate so far, in items.
    void append(const item* data, std::size_t count, bool more_to_come, std::size_t foretold) {
        if (count == 0) {
            return;
        }
        make_room(count, more_to_come, foretold);
        item* const place = end();
        const std::size_t size = count * sizeof(item);
        if (size >= copy_without_gil) {
            py::gil_scoped_release unlocked;
            populate(place, count);
            std::memcpy(place, data, size);
        } else {
            std::memcpy(place, data, size);
        }
        length_ += count;
    }

    bool started() const { return items_.has_value(); }

    // At least `wanted` items of room at end().
    void make_room(std::size_t wanted, bool more_to_come, std::size_t foretold) {
        const std::size_t needed = length_ + wanted;
        const std::size_t room = more_to_come ? std::max(needed, foretold + foretold / 8) : needed;
        if (!items_) {
            items_.emplace(room);
        } else if (items_->capacity() < needed) {
            items_->grow(std::max(room, items_->capacity() + items_->capacity() / 2));
        }
    }

    item* end() { return items_->data() + length_; }
    std::size_t room() const { return items_->capacity() - length_; }
    // Faults in the pages of `count` items at `place`, in the result, without the GIL.
    void populate(item* place, std::size_t count) {
        const auto first = reinterpret_cast<char*>(items_->data());
        letterruns_python::populate(first, first + items_->capacity() * sizeof(item),
                                    reinterpret_cast<char*>(place),
                                    reinterpret_cast<char*>(place + count));
    }
    // `count` items were written at end().
    void wrote(std::size_t count) { length_ += count; }

    py::object take() { return items_ ? items_->take(length_) : storage::empty(); }

private:
    std::optional<storage> items_;
    std::size_t length_ = 0;
};

}  // namespace letterruns_python
