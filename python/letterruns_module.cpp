// The Python module letterruns._letterruns: the C API over any object with the buffer protocol,
// read in place (no copy) with the GIL released while scanning.
#include <pybind11/pybind11.h>

#include <letterruns/letterruns.h>
#include <cstdint>
#include <mutex>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#include <string>
#include <utility>

namespace py = pybind11;

namespace {

// A read-only view of a bytes-like object's memory, held for as long as the scan runs.
class byte_view {
public:
    byte_view(py::handle object, const char* function) {
        if (!PyObject_CheckBuffer(object.ptr())) {
            throw py::type_error(std::string(function) +
                                 "() needs a bytes-like object (bytes, bytearray, memoryview, "
                                 "mmap, ...), not '" +
                                 Py_TYPE(object.ptr())->tp_name + "'");
        }
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_C_CONTIGUOUS) != 0) {
            PyErr_Clear();
            throw py::value_error(std::string(function) +
                                  "() needs a contiguous buffer; copy it first, e.g. bytes(data)");
        }
    }
    byte_view(const byte_view&) = delete;
    byte_view& operator=(const byte_view&) = delete;
    ~byte_view() { PyBuffer_Release(&view_); }

    const void* data() const { return view_.buf; }
    std::size_t size() const { return static_cast<std::size_t>(view_.len); }

private:
    Py_buffer view_{};
};

// Fresh memory faults in page by page as the scan first writes it, and page faults are dear
// (on a virtual machine each costs an exit): a 64 MiB extract ran at a twentieth of the C
// call's speed, and at about half of it with the buffer in huge pages, populated by one call.
// Both are advice: where the system declines, the pages fault in as before.
void populate(char* data, std::size_t size) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    constexpr std::size_t page = 4096;
    if (size < (std::size_t{1} << 20)) {
        return;
    }
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
    madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)size;
#endif
}

// A bytes object of `capacity` bytes to be filled and then cut to its length.
class growing_bytes {
public:
    explicit growing_bytes(std::size_t capacity)
        : object_(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(capacity))) {
        if (object_ == nullptr) {
            throw py::error_already_set();
        }
        populate(data(), capacity);
    }
    growing_bytes(const growing_bytes&) = delete;
    growing_bytes& operator=(const growing_bytes&) = delete;
    ~growing_bytes() { Py_XDECREF(object_); }

    char* data() { return PyBytes_AS_STRING(object_); }
    std::size_t capacity() const { return static_cast<std::size_t>(PyBytes_GET_SIZE(object_)); }

    py::bytes take(std::size_t length) {
        if (_PyBytes_Resize(&object_, static_cast<Py_ssize_t>(length)) != 0) {
            object_ = nullptr;
            throw py::error_already_set();
        }
        return py::reinterpret_steal<py::bytes>(std::exchange(object_, nullptr));
    }

private:
    PyObject* object_;
};

void check(letterruns_status status) {
    if (status == LETTERRUNS_ERROR_MISALIGNED_OFFSET) {
        throw py::value_error("offset must be a multiple of 511 (LETTERRUNS_CHUNK_SIZE)");
    }
    if (status == LETTERRUNS_ERROR_OUT_OF_MEMORY) {
        throw std::bad_alloc();
    }
    if (status != LETTERRUNS_OK) {
        throw std::runtime_error(letterruns_status_message(status));
    }
}

// Runs `scan` on output buffers sized for `size` input bytes, without the GIL.
template <typename call>
py::tuple scan_both(std::size_t size, call&& scan) {
    growing_bytes lines(letterruns_lines_bound(size));
    growing_bytes progress(letterruns_progress_bound(size));
    letterruns_output output{reinterpret_cast<unsigned char*>(lines.data()),
                             lines.capacity(),
                             0,
                             progress.data(),
                             progress.capacity(),
                             0};
    letterruns_status status;
    {
        py::gil_scoped_release unlocked;
        status = scan(output);
    }
    check(status);
    return py::make_tuple(lines.take(output.lines_length), progress.take(output.progress_length));
}

class scanner {
public:
    scanner() { check(letterruns_scanner_create(&scanner_)); }
    scanner(const scanner&) = delete;
    scanner& operator=(const scanner&) = delete;
    ~scanner() { letterruns_scanner_free(scanner_); }

    // The scan runs without the GIL: threads sharing a scanner take turns on its lock, taken
    // only once the GIL is released, so that no thread waits for it while holding the GIL.
    py::tuple feed(py::handle data) {
        const byte_view input(data, "feed");
        return scan_both(input.size(), [&](letterruns_output& output) {
            const std::lock_guard turn(mutex_);
            return letterruns_scanner_feed(scanner_, input.data(), input.size(), &output);
        });
    }

    py::tuple finish() {
        return scan_both(0, [&](letterruns_output& output) {
            const std::lock_guard turn(mutex_);
            return letterruns_scanner_finish(scanner_, &output);
        });
    }

    std::uint32_t total() const { return letterruns_scanner_total(scanner_); }

private:
    letterruns_scanner* scanner_ = nullptr;
    std::mutex mutex_;
};

py::bytes extract(py::handle data) {
    const byte_view input(data, "extract");
    growing_bytes lines(letterruns_lines_bound(input.size()));
    letterruns_output output{
        reinterpret_cast<unsigned char*>(lines.data()), lines.capacity(), 0, nullptr, 0, 0};
    letterruns_status status;
    {
        py::gil_scoped_release unlocked;
        status = letterruns_scan_part(0, input.data(), input.size(), &output);
    }
    check(status);
    return lines.take(output.lines_length);
}

py::tuple scan_part(std::uint64_t offset, py::handle data) {
    const byte_view input(data, "scan_part");
    return scan_both(input.size(), [&](letterruns_output& output) {
        return letterruns_scan_part(offset, input.data(), input.size(), &output);
    });
}

}  // namespace

PYBIND11_MODULE(_letterruns, module) {
    module.doc() = "Runs of letters in any bytes, exactly as the letterruns program writes them.";
    module.attr("CHUNK_SIZE") = LETTERRUNS_CHUNK_SIZE;
    module.attr("__version__") = letterruns_version();
    module.def("extract", &extract, py::arg("data"),
               "The program's standard output for the whole input `data` (any bytes-like "
               "object, read in place).");
    module.def("scan_part", &scan_part, py::arg("offset"), py::arg("data"),
               "(lines, progress) for the bytes `data` at input offset `offset`, a multiple of "
               "511; a part that is not a whole number of chunks ends the input. Parts joined in "
               "input order give the output of the whole.");
    module.def("kernel", &letterruns_kernel, "The scan kernel in use on this CPU.");
    py::class_<scanner>(module, "Scanner",
                        "An input handed over in pieces of any size: feed them, then finish.")
        .def(py::init<>())
        .def("feed", &scanner::feed, py::arg("data"),
             "(lines, progress) of the chunks that `data` completes.")
        .def("finish", &scanner::finish,
             "(lines, progress) of the last, partial chunk; the scanner then starts a new "
             "input.")
        .def_property_readonly("total", &scanner::total,
                               "The program's 32-bit byte total after the chunks scanned.");
}
