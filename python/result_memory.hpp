// How the Python module's large results take their memory: a bytes object and an array('Q')
// written without the GIL, in huge pages where the system grants them, each stretch's pages
// faulted in at once before it is written. The module's bindings hold no memory policy.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

// An array('Q') being filled, as growing_bytes is: its items are allocated here, written
// without the GIL and cut to their length at the end. Where this Python's array object is not
// laid out as expected (checked once), or `in_place` is off, it grows through frombytes
// instead, which writes each new item once with the GIL held.
class growing_offsets {
public:
    explicit growing_offsets(std::size_t capacity);
    static py::object empty();
    growing_offsets(const growing_offsets&) = delete;
    growing_offsets& operator=(const growing_offsets&) = delete;

    std::uint64_t* data() { return items_; }
    std::size_t capacity() const { return capacity_; }

    // With the GIL held.
    void grow(std::size_t capacity);
    py::object take(std::size_t length);

    // Whether arrays are filled in place: true where the layout allows, unless turned off.
    static bool in_place();
    static void set_in_place(bool enabled);

private:
    py::object array_;
    std::uint64_t* items_ = nullptr;
    std::size_t capacity_ = 0;
    bool in_place_;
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
