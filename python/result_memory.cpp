// Huge pages and populated stretches for the Python module's results (see result_memory.hpp).
#include "result_memory.hpp"

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <utility>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace letterruns_python {

namespace {

constexpr std::size_t page = 4096;
constexpr std::size_t huge_page = std::size_t{2} << 20;
// What precedes a result's first byte in its mapping: a bytes object's header and the C
// library's, or the C library's alone for an array's items, rounded up to what the C library
// adds to a request.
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

// CPython's array object, as Modules/arraymodule.c lays it out; checked against a live array
// before it is relied on.
struct array_object {
    PyObject_VAR_HEAD char* items;
    Py_ssize_t allocated;
    const void* description;
    PyObject* weak_references;
    Py_ssize_t exports;
};

py::object new_offsets_array() {
    return py::module_::import("array").attr("array")("Q");
}

bool array_layout_known() {
    static const bool known = [] {
        const py::object probe = new_offsets_array();
        if (Py_TYPE(probe.ptr())->tp_basicsize != sizeof(array_object)) {
            return false;
        }
        probe.attr("frombytes")(py::bytes(std::string(3 * sizeof(std::uint64_t), '\0')));
        const auto* fields = reinterpret_cast<const array_object*>(probe.ptr());
        Py_buffer view{};
        if (PyObject_GetBuffer(probe.ptr(), &view, PyBUF_SIMPLE) != 0) {
            throw py::error_already_set();
        }
        const bool same = view.buf == fields->items && Py_SIZE(probe.ptr()) == 3 &&
                          fields->allocated >= 3 && fields->exports == 1;
        PyBuffer_Release(&view);
        return same && fields->exports == 0;
    }();
    return known;
}

std::atomic<bool> filled_in_place{true};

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

growing_offsets::growing_offsets(std::size_t capacity)
    : array_(new_offsets_array()), in_place_(in_place()) {
    grow(capacity);
}

py::object growing_offsets::empty() {
    return new_offsets_array();
}

void growing_offsets::grow(std::size_t capacity) {
    if (in_place_) {
        auto* fields = reinterpret_cast<array_object*>(array_.ptr());
        const std::size_t bytes = large_capacity(capacity * sizeof(std::uint64_t), items_header);
        void* items = PyMem_Realloc(fields->items, bytes);
        if (items == nullptr) {
            throw std::bad_alloc();
        }
        // The array's length stays 0 until take(): no one else sees it meanwhile.
        fields->items = static_cast<char*>(items);
        capacity_ = bytes / sizeof(std::uint64_t);
        fields->allocated = static_cast<Py_ssize_t>(capacity_);
        items_ = static_cast<std::uint64_t*>(items);
        advise_huge_pages(fields->items, bytes, items_header);
        return;
    }
    // Uninitialised bytes: what take() does not keep is written over or cut.
    const py::object extension = py::reinterpret_steal<py::object>(PyBytes_FromStringAndSize(
        nullptr, static_cast<Py_ssize_t>((capacity - capacity_) * sizeof(std::uint64_t))));
    if (!extension) {
        throw py::error_already_set();
    }
    array_.attr("frombytes")(extension);
    capacity_ = capacity;
    Py_buffer view{};
    if (PyObject_GetBuffer(array_.ptr(), &view, PyBUF_WRITABLE) != 0) {
        throw py::error_already_set();
    }
    items_ = static_cast<std::uint64_t*>(view.buf);
    PyBuffer_Release(&view);
}

py::object growing_offsets::take(std::size_t length) {
    if (in_place_) {
        auto* fields = reinterpret_cast<array_object*>(array_.ptr());
        if (length == 0) {
            PyMem_Free(fields->items);
            fields->items = nullptr;
        } else if (length < capacity_) {
            // Shrinking moves nothing: the C library gives back the pages past the end.
            void* items = PyMem_Realloc(fields->items, length * sizeof(std::uint64_t));
            if (items != nullptr) {
                fields->items = static_cast<char*>(items);
            }
        }
        fields->allocated = static_cast<Py_ssize_t>(length);
        Py_SET_SIZE(array_.ptr(), static_cast<Py_ssize_t>(length));
    } else if (capacity_ > length) {
        array_.attr("__delitem__")(
            py::slice(static_cast<py::ssize_t>(length), static_cast<py::ssize_t>(capacity_), 1));
    }
    items_ = nullptr;
    capacity_ = 0;
    return std::exchange(array_, py::object());
}

bool growing_offsets::in_place() {
    return filled_in_place.load() && array_layout_known();
}

void growing_offsets::set_in_place(bool enabled) {
    filled_in_place.store(enabled);
}

}  // namespace letterruns_python
