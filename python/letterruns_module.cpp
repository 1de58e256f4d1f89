// The Python module letterruns._letterruns: the C API over any object with the buffer protocol,
// read in place (no copy) with the GIL released while scanning.
#include <pybind11/pybind11.h>

#include <letterruns/letterruns.h>
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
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
            // Only a strided view is refused for its layout (BufferError); a closed mmap or a
            // released memoryview says so itself (ValueError), and that is passed on.
            if (!PyErr_ExceptionMatches(PyExc_BufferError)) {
                throw py::error_already_set();
            }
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
// (on a virtual machine each costs an exit): the scan advises huge pages for the stretch it is
// about to write and populates it in one call, without the GIL. Both are advice: where the
// system declines, the pages fault in as before.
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

// A result that grows as the scan fills it: a bytes object no one else sees yet, written
// without the GIL and resized with it. It starts small and doubles, so its size follows the
// output, not the input; large ones are resized by the C library moving pages, not bytes.
class growing_bytes {
public:
    explicit growing_bytes(std::size_t capacity)
        : object_(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(capacity))) {
        if (object_ == nullptr) {
            throw py::error_already_set();
        }
    }
    growing_bytes(const growing_bytes&) = delete;
    growing_bytes& operator=(const growing_bytes&) = delete;
    ~growing_bytes() { Py_XDECREF(object_); }

    char* data() { return PyBytes_AS_STRING(object_); }
    std::size_t capacity() const { return static_cast<std::size_t>(PyBytes_GET_SIZE(object_)); }

    // With the GIL held.
    void resize(std::size_t capacity) {
        if (_PyBytes_Resize(&object_, static_cast<Py_ssize_t>(capacity)) != 0) {
            object_ = nullptr;
            throw py::error_already_set();
        }
    }

    py::bytes take(std::size_t length) {
        resize(length);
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

// A result starts with room for this much output (less when the input cannot need it), and
// each stretch of it is populated just before the scan writes there.
constexpr std::size_t first_room = std::size_t{1} << 20;
constexpr std::size_t populated_stretch = std::size_t{16} << 20;

// The room a result needs for `more` input bytes at worst, past `used` bytes already written.
std::size_t room_for(std::size_t used, std::size_t more, std::size_t (*bound)(std::size_t)) {
    const std::size_t worst = bound(more);
    if (worst == 0) {
        throw py::value_error("input too large");
    }
    return used + worst;
}

// Streams `input` through `scanner` into results that grow as they fill: the GIL is released
// for the scan and held only to resize a result. `end` also ends the input. `progress` may be
// null: no progress lines. `turn` is locked once the GIL is released, and held to the end.
template <typename lock>
void stream_into(letterruns_scanner* scanner, const byte_view& input, bool end,
                 growing_bytes& lines, growing_bytes* progress, std::size_t& lines_length,
                 std::size_t& progress_length, lock& turn) {
    letterruns_in_buffer in{input.data(), input.size(), 0};
    letterruns_out_buffer out{};
    std::size_t populated = 0;  // lines bytes populated so far
    bool ended = !end;
    for (;;) {
        out.lines = reinterpret_cast<unsigned char*>(lines.data());
        out.lines_pos = lines_length;
        out.progress = progress == nullptr ? nullptr : progress->data();
        out.progress_size = progress == nullptr ? 0 : progress->capacity();
        out.progress_pos = progress_length;
        letterruns_status status = LETTERRUNS_OK;
        {
            py::gil_scoped_release unlocked;
            if (!turn.owns_lock()) {
                turn.lock();
            }
            // A stretch at a time, each populated before it is written.
            while (status == LETTERRUNS_OK && (in.pos < in.size || !ended)) {
                const std::size_t stretch_end =
                    std::min(lines.capacity(), out.lines_pos + populated_stretch);
                if (stretch_end > populated) {
                    populate(lines.data() + populated, stretch_end - populated);
                    populated = stretch_end;
                }
                out.lines_size = stretch_end;
                if (in.pos < in.size) {
                    status = letterruns_scanner_stream(scanner, &in, &out);
                } else {
                    status = letterruns_scanner_stream_end(scanner, &out);
                    ended = status == LETTERRUNS_OK;
                }
                if (status == LETTERRUNS_ERROR_BUFFER_TOO_SMALL && stretch_end < lines.capacity() &&
                    (progress == nullptr ||
                     out.progress_size - out.progress_pos >= LETTERRUNS_STREAM_PROGRESS_ROOM)) {
                    status = LETTERRUNS_OK;  // the next stretch has room
                }
            }
        }
        lines_length = out.lines_pos;
        progress_length = out.progress_pos;
        if (status == LETTERRUNS_OK) {
            return;
        }
        if (status != LETTERRUNS_ERROR_BUFFER_TOO_SMALL) {
            check(status);
        }
        // Out of room: double whichever ran short, up to what the rest can need at worst.
        const std::size_t rest = in.size - in.pos;
        if (lines.capacity() - lines_length < LETTERRUNS_STREAM_LINES_ROOM) {
            lines.resize(std::min(
                std::max(2 * lines.capacity(), lines_length + LETTERRUNS_STREAM_LINES_ROOM),
                room_for(lines_length, rest, letterruns_lines_bound)));
        }
        if (progress != nullptr &&
            progress->capacity() - progress_length < LETTERRUNS_STREAM_PROGRESS_ROOM) {
            progress->resize(std::min(std::max(2 * progress->capacity(),
                                               progress_length + LETTERRUNS_STREAM_PROGRESS_ROOM),
                                      room_for(progress_length, rest, letterruns_progress_bound)));
        }
    }
}

// (lines, progress) of `input` through `scanner`, in results of the output's size.
py::tuple scan_into_results(letterruns_scanner* scanner, const byte_view& input, bool end,
                            bool want_progress, std::mutex* shared) {
    growing_bytes lines(std::min(first_room, room_for(0, input.size(), letterruns_lines_bound)));
    std::optional<growing_bytes> progress;
    if (want_progress) {
        progress.emplace(
            std::min(first_room / 16, room_for(0, input.size(), letterruns_progress_bound)));
    }
    std::size_t lines_length = 0;
    std::size_t progress_length = 0;
    std::mutex own;
    std::unique_lock turn(shared == nullptr ? own : *shared, std::defer_lock);
    stream_into(scanner, input, end, lines, progress ? &*progress : nullptr, lines_length,
                progress_length, turn);
    turn.unlock();
    py::bytes progress_bytes = progress ? progress->take(progress_length) : py::bytes();
    return py::make_tuple(lines.take(lines_length), progress_bytes);
}

// A scanner of the C library, freed with its owner.
class c_scanner {
public:
    explicit c_scanner(std::uint64_t offset) { check(letterruns_scanner_create_at(offset, &p_)); }
    c_scanner(const c_scanner&) = delete;
    c_scanner& operator=(const c_scanner&) = delete;
    ~c_scanner() { letterruns_scanner_free(p_); }
    letterruns_scanner* get() const { return p_; }

private:
    letterruns_scanner* p_ = nullptr;
};

class scanner {
public:
    explicit scanner(std::uint64_t offset) : scanner_(offset) {}

    // The scan runs without the GIL: threads sharing a scanner take turns on its lock, taken
    // only once the GIL is released, so that no thread waits for it while holding the GIL.
    py::tuple feed(py::handle data) {
        const byte_view input(data, "feed");
        return scan_into_results(scanner_.get(), input, false, true, &mutex_);
    }

    py::tuple finish() {
        const byte_view nothing(py::bytes(), "finish");
        return scan_into_results(scanner_.get(), nothing, true, true, &mutex_);
    }

    std::uint32_t total() const { return letterruns_scanner_total(scanner_.get()); }

private:
    c_scanner scanner_;
    std::mutex mutex_;
};

py::bytes extract(py::handle data) {
    const byte_view input(data, "extract");
    const c_scanner whole(0);
    return scan_into_results(whole.get(), input, true, false, nullptr)[0].cast<py::bytes>();
}

py::tuple scan_part(std::uint64_t offset, py::handle data) {
    const byte_view input(data, "scan_part");
    const c_scanner part(offset);
    return scan_into_results(part.get(), input, true, true, nullptr);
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
                        "An input handed over in pieces of any size: feed them, then finish. "
                        "`offset`, a multiple of 511, is where the input's first byte lies in a "
                        "larger one (a part read in pieces).")
        .def(py::init<std::uint64_t>(), py::arg("offset") = 0)
        .def("feed", &scanner::feed, py::arg("data"),
             "(lines, progress) of the chunks that `data` completes.")
        .def("finish", &scanner::finish,
             "(lines, progress) of the last, partial chunk; the scanner then starts a new "
             "input.")
        .def_property_readonly("total", &scanner::total,
                               "The program's 32-bit byte total after the chunks scanned; after "
                               "finish, the whole input's.");
}
