// The Python module letterruns._letterruns: the C API over any object with the buffer protocol,
// read in place (no copy) with the GIL released while scanning.
#include <pybind11/pybind11.h>

#include <letterruns/letterruns.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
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
    // `writable`: the call writes its output there.
    byte_view(py::handle object, const char* function, bool writable = false) {
        if (!PyObject_CheckBuffer(object.ptr())) {
            throw py::type_error(std::string(function) +
                                 "() needs a bytes-like object (bytes, bytearray, memoryview, "
                                 "mmap, ...), not '" +
                                 Py_TYPE(object.ptr())->tp_name + "'");
        }
        const int flags = PyBUF_C_CONTIGUOUS | (writable ? PyBUF_WRITABLE : 0);
        if (PyObject_GetBuffer(object.ptr(), &view_, flags) != 0) {
            // Only a strided or read-only view is refused for its kind (BufferError); a closed
            // mmap or a released memoryview says so itself (ValueError), and that is passed on.
            if (!PyErr_ExceptionMatches(PyExc_BufferError)) {
                throw py::error_already_set();
            }
            PyErr_Clear();
            throw py::value_error(
                std::string(function) +
                (writable ? "() writes into a writable, contiguous buffer, e.g. a bytearray"
                          : "() needs a contiguous buffer; copy it first, e.g. bytes(data)"));
        }
    }
    byte_view(const byte_view&) = delete;
    byte_view& operator=(const byte_view&) = delete;
    ~byte_view() { PyBuffer_Release(&view_); }

    void* data() const { return view_.buf; }
    std::size_t size() const { return static_cast<std::size_t>(view_.len); }

private:
    Py_buffer view_{};
};

constexpr std::size_t page = 4096;
constexpr std::size_t huge_page = std::size_t{2} << 20;

// Fresh memory is dear here: each page faults in as it is first written (on a virtual machine
// the host may fault it in too, 4 KiB at a time). A large result is therefore asked to come
// in huge pages, and what a copy is about to write is populated in one call first, in whole
// huge pages where they fit, without the GIL. Both are advice: where the system declines,
// pages fault in as before.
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

// Huge-page advice for a whole large result. The advice marks a range of the mapping, and a
// mark that covers only part of a mapping splits it in two, which the C library then cannot
// move (mremap) when the result grows: it copies instead. So the advice covers every page of
// the result, and large capacities are whole huge pages less 64 bytes, the bytes object's and
// the allocator's headers, so that the result's pages are its mapping's pages.
std::size_t large_capacity(std::size_t wanted) {
    return wanted < huge_page ? wanted : (wanted + 64 + huge_page - 1) / huge_page * huge_page - 64;
}

void advise_huge_pages(char* data, std::size_t capacity) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (capacity < huge_page - 64) {
        return;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(data) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + capacity + page - 1) / page * page;
    madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)data;
    (void)capacity;
#endif
}

// A result being filled: a bytes object no one else sees yet, written without the GIL and
// resized with it, as `result` below asks; large ones are resized by the C library moving
// pages, not bytes.
class growing_bytes {
public:
    explicit growing_bytes(std::size_t capacity)
        : object_(PyBytes_FromStringAndSize(nullptr,
                                            static_cast<Py_ssize_t>(large_capacity(capacity)))) {
        if (object_ == nullptr) {
            throw py::error_already_set();
        }
        advise_huge_pages(data(), this->capacity());
    }
    growing_bytes(const growing_bytes&) = delete;
    growing_bytes& operator=(const growing_bytes&) = delete;
    ~growing_bytes() { Py_XDECREF(object_); }

    char* data() { return PyBytes_AS_STRING(object_); }
    std::size_t capacity() const { return static_cast<std::size_t>(PyBytes_GET_SIZE(object_)); }

    // With the GIL held.
    void grow(std::size_t capacity) {
        resize(large_capacity(capacity));
        advise_huge_pages(data(), this->capacity());
    }

    py::bytes take(std::size_t length) {
        resize(length);
        return py::reinterpret_steal<py::bytes>(std::exchange(object_, nullptr));
    }

private:
    void resize(std::size_t capacity) {
        if (_PyBytes_Resize(&object_, static_cast<Py_ssize_t>(capacity)) != 0) {
            object_ = nullptr;
            throw py::error_already_set();
        }
    }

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

// An input offset from Python: an int (or what has __index__), not negative; the call checks
// that it is a multiple of 511.
std::uint64_t input_offset(py::handle offset) {
    if (!PyIndex_Check(offset.ptr())) {
        throw py::type_error(std::string("offset must be an int, not '") +
                             Py_TYPE(offset.ptr())->tp_name + "'");
    }
    const py::int_ value = py::reinterpret_steal<py::int_>(PyNumber_Index(offset.ptr()));
    if (!value) {
        throw py::error_already_set();
    }
    if (value < py::int_(0)) {
        throw py::value_error(
            "offset must not be negative: it is an input offset, a multiple "
            "of 511 (LETTERRUNS_CHUNK_SIZE) from 0");
    }
    const unsigned long long result = PyLong_AsUnsignedLongLong(value.ptr());
    if (PyErr_Occurred()) {
        PyErr_Clear();
        throw py::value_error("offset must be below 2**64");
    }
    return result;
}

// Each thread scans into working buffers of its own, kept for its lifetime: memory written
// over and over stays in the caches and needs no page faults. A result whose output fits in
// one working buffer is copied from there, made of the output's size; a larger one is then
// scanned straight into, no copy, a stretch at a time, each stretch populated first.
constexpr std::size_t working_lines = std::size_t{4} << 20;
constexpr std::size_t working_progress = std::size_t{64} << 10;
constexpr std::size_t stretch = std::size_t{8} << 20;
// Below this a copy is cheaper than letting go of the GIL and taking it back.
constexpr std::size_t copy_without_gil = std::size_t{1} << 20;

// Left unwritten until a scan writes them, without the GIL.
struct working_buffers {
    std::unique_ptr<unsigned char[]> lines{new unsigned char[working_lines]};
    std::unique_ptr<char[]> progress{new char[working_progress]};
};

working_buffers& thread_buffers() {
    thread_local working_buffers buffers;
    return buffers;
}

// A result built from blocks: made of the first block's size when that is all there is;
// when more come, of the size the output so far foretells for the whole input, an eighth more,
// so that it is seldom resized (a resize holds the GIL, and a large one takes milliseconds).
// Room that is never written is never populated: the memory held is the output's. With the
// GIL held, except the copy of a large block and what is written at `end()`.
class result {
public:
    // `foretold`: the whole output at the rate so far.
    void append(const void* data, std::size_t size, bool more_to_come, std::size_t foretold) {
        if (size == 0) {
            return;
        }
        make_room(size, more_to_come, foretold);
        char* const place = end();
        if (size >= copy_without_gil) {
            py::gil_scoped_release unlocked;
            populate(place, size);
            std::memcpy(place, data, size);
        } else {
            std::memcpy(place, data, size);
        }
        length_ += size;
    }

    bool started() const { return bytes_.has_value(); }

    // At least `wanted` bytes of room at end().
    void make_room(std::size_t wanted, bool more_to_come, std::size_t foretold) {
        const std::size_t needed = length_ + wanted;
        const std::size_t room = more_to_come ? std::max(needed, foretold + foretold / 8) : needed;
        if (!bytes_) {
            bytes_.emplace(room);
        } else if (bytes_->capacity() < needed) {
            bytes_->grow(std::max(room, bytes_->capacity() + bytes_->capacity() / 2));
        }
    }

    char* end() { return bytes_->data() + length_; }
    std::size_t room() const { return bytes_->capacity() - length_; }
    // Faults in the pages of the `size` bytes at `place`, in the result, without the GIL.
    void populate(char* place, std::size_t size) {
        ::populate(bytes_->data(), bytes_->data() + bytes_->capacity(), place, place + size);
    }
    // `size` bytes were written at end().
    void wrote(std::size_t size) { length_ += size; }

    py::bytes take() { return bytes_ ? bytes_->take(length_) : py::bytes(); }

private:
    std::optional<growing_bytes> bytes_;
    std::size_t length_ = 0;
};

// (lines, progress) of `input` through `scanner`; `end` also ends the input. The scan runs
// without the GIL: its first block into the working buffers, copied into the results; once
// the lines result is made, straight into it. A shared scanner's `turn` is taken once the GIL
// is released, and held to the end.
py::tuple scan_into_results(letterruns_scanner* scanner, const byte_view& input, bool end,
                            bool want_progress, std::mutex* shared) {
    working_buffers& work = thread_buffers();
    result lines;
    result progress;
    std::mutex own;
    std::unique_lock turn(shared == nullptr ? own : *shared, std::defer_lock);
    letterruns_in_buffer in{input.data(), input.size(), 0};
    bool ended = !end;
    std::size_t lines_length = 0;
    std::size_t progress_length = 0;
    // The whole input's output at the rate so far: the input read, scaled to the whole.
    const auto foretell = [&](std::size_t so_far) {
        const double rate = in.pos == 0 ? 1.0 : static_cast<double>(in.size) / in.pos;
        return static_cast<std::size_t>(static_cast<double>(so_far) * rate);
    };
    for (;;) {
        const bool direct = lines.started();
        if (direct) {
            lines.make_room(LETTERRUNS_STREAM_LINES_ROOM, true, foretell(lines_length));
        }
        letterruns_out_buffer out{
            direct ? reinterpret_cast<unsigned char*>(lines.end()) : work.lines.get(),
            direct ? std::min(lines.room(), stretch) : working_lines,
            0,
            want_progress ? work.progress.get() : nullptr,
            want_progress ? working_progress : 0,
            0};
        letterruns_status status = LETTERRUNS_OK;
        {
            py::gil_scoped_release unlocked;
            if (!turn.owns_lock()) {
                turn.lock();
            }
            if (direct) {
                lines.populate(lines.end(), out.lines_size);
            }
            // Until the input is all in and ended, or the output buffers are full.
            while (status == LETTERRUNS_OK && in.pos < in.size) {
                status = letterruns_scanner_stream(scanner, &in, &out);
            }
            if (status == LETTERRUNS_OK && !ended) {
                status = letterruns_scanner_stream_end(scanner, &out);
                ended = status == LETTERRUNS_OK;
            }
        }
        if (status != LETTERRUNS_OK && status != LETTERRUNS_ERROR_BUFFER_TOO_SMALL) {
            check(status);
        }
        const bool done = in.pos == in.size && ended;
        lines_length += out.lines_pos;
        progress_length += out.progress_pos;
        if (direct) {
            lines.wrote(out.lines_pos);
        } else {
            lines.append(work.lines.get(), out.lines_pos, !done, foretell(lines_length));
        }
        progress.append(work.progress.get(), out.progress_pos, !done, foretell(progress_length));
        if (done) {
            break;
        }
    }
    turn.unlock();
    return py::make_tuple(lines.take(), progress.take());
}

// Offsets of a working buffer's worth of lines: the shortest line is 5 bytes.
constexpr std::size_t working_offsets = working_lines / 5;

std::unique_ptr<std::uint64_t[]>& thread_offsets() {
    thread_local std::unique_ptr<std::uint64_t[]> offsets;
    if (!offsets) {
        offsets.reset(new std::uint64_t[working_offsets]);
    }
    return offsets;
}

// An array('Q') being filled, sized ahead as a result is (an array grown by frombytes alone
// grows by a sixteenth, each time copied once the C library's heap serves it), written through
// its buffer, and cut to its length at the end. With the GIL held.
class offsets_result {
public:
    offsets_result() : array_(py::module_::import("array").attr("array")("Q")) {}

    void append(const std::uint64_t* entries, std::size_t count, bool more_to_come,
                std::size_t foretold) {
        if (count == 0) {
            return;
        }
        const std::size_t needed = length_ + count;
        if (capacity_ < needed) {
            const std::size_t room =
                std::max({needed, more_to_come ? foretold + foretold / 8 : needed,
                          capacity_ + capacity_ / 2});
            // Uninitialised bytes: what is not written over is cut at the end.
            const py::object extension =
                py::reinterpret_steal<py::object>(PyBytes_FromStringAndSize(
                    nullptr, static_cast<py::ssize_t>((room - capacity_) * sizeof(std::uint64_t))));
            if (!extension) {
                throw py::error_already_set();
            }
            array_.attr("frombytes")(extension);
            capacity_ = room;
        }
        Py_buffer view{};
        if (PyObject_GetBuffer(array_.ptr(), &view, PyBUF_WRITABLE) != 0) {
            throw py::error_already_set();
        }
        std::memcpy(static_cast<std::uint64_t*>(view.buf) + length_, entries,
                    count * sizeof(std::uint64_t));
        PyBuffer_Release(&view);
        length_ = needed;
    }

    py::object take() {
        if (capacity_ > length_) {
            array_.attr("__delitem__")(py::slice(static_cast<py::ssize_t>(length_),
                                                 static_cast<py::ssize_t>(capacity_), 1));
        }
        return array_;
    }

private:
    py::object array_;
    std::size_t length_ = 0;
    std::size_t capacity_ = 0;
};

// (lines, array('Q') of their offsets) of `input` through `scanner`, with no progress lines;
// `end` also ends the input. As scan_into_results, through the working buffers without the GIL:
// each buffer's worth of lines is copied into the lines result, and its offsets into the
// array.
py::tuple locate_into_results(letterruns_scanner* scanner, const byte_view& input, bool end,
                              std::mutex* shared) {
    working_buffers& work = thread_buffers();
    std::uint64_t* const entries = thread_offsets().get();
    result lines;
    offsets_result offsets;
    std::mutex own;
    std::unique_lock turn(shared == nullptr ? own : *shared, std::defer_lock);
    letterruns_in_buffer in{input.data(), input.size(), 0};
    bool ended = !end;
    std::size_t lines_length = 0;
    std::size_t offsets_length = 0;
    const auto foretell = [&](std::size_t so_far) {
        const double rate = in.pos == 0 ? 1.0 : static_cast<double>(in.size) / in.pos;
        return static_cast<std::size_t>(static_cast<double>(so_far) * rate);
    };
    for (;;) {
        letterruns_out_buffer out{work.lines.get(), working_lines, 0, nullptr, 0, 0};
        letterruns_offsets_buffer located{entries, working_offsets, 0};
        letterruns_status status = LETTERRUNS_OK;
        {
            py::gil_scoped_release unlocked;
            if (!turn.owns_lock()) {
                turn.lock();
            }
            while (status == LETTERRUNS_OK && in.pos < in.size) {
                status = letterruns_scanner_stream_offsets(scanner, &in, &out, &located);
            }
            if (status == LETTERRUNS_OK && !ended) {
                status = letterruns_scanner_stream_end_offsets(scanner, &out, &located);
                ended = status == LETTERRUNS_OK;
            }
        }
        if (status != LETTERRUNS_OK && status != LETTERRUNS_ERROR_BUFFER_TOO_SMALL) {
            check(status);
        }
        const bool done = in.pos == in.size && ended;
        lines_length += out.lines_pos;
        lines.append(work.lines.get(), out.lines_pos, !done, foretell(lines_length));
        offsets_length += located.pos;
        offsets.append(entries, located.pos, !done, foretell(offsets_length));
        if (done) {
            break;
        }
    }
    turn.unlock();
    return py::make_tuple(lines.take(), offsets.take());
}

// (text, array('Q') of offsets) of the wide runs of `input` through `scanner`; `end` also ends
// the input. As locate_into_results, with the wide streaming call. Without `end` the text may
// stop inside a run, whose offset is already given.
py::tuple wide_into_results(letterruns_wide_scanner* scanner, const byte_view& input, bool end,
                            std::mutex* shared) {
    working_buffers& work = thread_buffers();
    std::uint64_t* const entries = thread_offsets().get();
    result text;
    offsets_result offsets;
    std::mutex own;
    std::unique_lock turn(shared == nullptr ? own : *shared, std::defer_lock);
    letterruns_in_buffer in{input.data(), input.size(), 0};
    bool ended = !end;
    std::size_t text_length = 0;
    std::size_t offsets_length = 0;
    const auto foretell = [&](std::size_t so_far) {
        const double rate = in.pos == 0 ? 1.0 : static_cast<double>(in.size) / in.pos;
        return static_cast<std::size_t>(static_cast<double>(so_far) * rate);
    };
    for (;;) {
        letterruns_text_buffer written{work.lines.get(), working_lines, 0};
        letterruns_offsets_buffer located{entries, working_offsets, 0};
        letterruns_status status = LETTERRUNS_OK;
        {
            py::gil_scoped_release unlocked;
            if (!turn.owns_lock()) {
                turn.lock();
            }
            while (status == LETTERRUNS_OK && in.pos < in.size) {
                status = letterruns_wide_stream(scanner, &in, &written, &located);
            }
            if (status == LETTERRUNS_OK && !ended) {
                status = letterruns_wide_stream_end(scanner, &written, &located);
                ended = status == LETTERRUNS_OK;
            }
        }
        if (status != LETTERRUNS_OK && status != LETTERRUNS_ERROR_BUFFER_TOO_SMALL) {
            check(status);
        }
        const bool done = in.pos == in.size && ended;
        text_length += written.pos;
        text.append(work.lines.get(), written.pos, !done, foretell(text_length));
        offsets_length += located.pos;
        offsets.append(entries, located.pos, !done, foretell(offsets_length));
        if (done) {
            break;
        }
    }
    turn.unlock();
    return py::make_tuple(text.take(), offsets.take());
}

// A wide scanner of the C library, freed with its owner.
class c_wide_scanner {
public:
    explicit c_wide_scanner(std::uint64_t offset) {
        check(letterruns_wide_scanner_create(offset, &p_));
    }
    c_wide_scanner(const c_wide_scanner&) = delete;
    c_wide_scanner& operator=(const c_wide_scanner&) = delete;
    ~c_wide_scanner() { letterruns_wide_scanner_free(p_); }
    letterruns_wide_scanner* get() const { return p_; }

private:
    letterruns_wide_scanner* p_ = nullptr;
};

// Threads sharing one take turns as they do on a scanner.
class wide_scanner {
public:
    explicit wide_scanner(py::handle offset) : scanner_(input_offset(offset)) {}

    py::tuple locate(py::handle data) {
        const byte_view input(data, "locate");
        return wide_into_results(scanner_.get(), input, false, &mutex_);
    }

    py::tuple locate_end() {
        const byte_view nothing(py::bytes(), "locate_end");
        return wide_into_results(scanner_.get(), nothing, true, &mutex_);
    }

private:
    c_wide_scanner scanner_;
    std::mutex mutex_;
};

py::tuple wide_locate(py::handle data, py::handle offset) {
    const std::uint64_t at = input_offset(offset);
    const byte_view input(data, "wide_locate");
    const c_wide_scanner whole(at);
    return wide_into_results(whole.get(), input, true, nullptr);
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
    explicit scanner(py::handle offset) : scanner_(input_offset(offset)) {}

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

    // The C streaming call, into the caller's buffers, written from their starts: reused
    // buffers make no new memory at all. (consumed, lines written, progress written).
    py::tuple stream(py::handle data, py::handle lines, py::handle progress) {
        const byte_view input(data, "stream");
        const output_views out(lines, progress, "stream");
        letterruns_in_buffer in{input.data(), input.size(), 0};
        letterruns_out_buffer buffers = out.buffers();
        call([&] { return letterruns_scanner_stream(scanner_.get(), &in, &buffers); });
        return py::make_tuple(in.pos, buffers.lines_pos, buffers.progress_pos);
    }

    // Ends the input as finish() does, into the caller's buffers: (lines, progress written).
    py::tuple stream_end(py::handle lines, py::handle progress) {
        const output_views out(lines, progress, "stream_end");
        letterruns_out_buffer buffers = out.buffers();
        call([&] { return letterruns_scanner_stream_end(scanner_.get(), &buffers); });
        return py::make_tuple(buffers.lines_pos, buffers.progress_pos);
    }

    // (lines, array('Q') of their offsets) of the chunks that `data` completes.
    py::tuple locate(py::handle data) {
        const byte_view input(data, "locate");
        return locate_into_results(scanner_.get(), input, false, &mutex_);
    }

    py::tuple locate_end() {
        const byte_view nothing(py::bytes(), "locate_end");
        return locate_into_results(scanner_.get(), nothing, true, &mutex_);
    }

    // The sizes that feed() and finish() give, counted without the GIL and written nowhere.
    py::tuple count(py::handle data) {
        const byte_view input(data, "count");
        return counted([&](letterruns_sizes& sizes) {
            return letterruns_scanner_count(scanner_.get(), input.data(), input.size(), &sizes);
        });
    }

    py::tuple count_end() {
        return counted([&](letterruns_sizes& sizes) {
            return letterruns_scanner_count_end(scanner_.get(), &sizes);
        });
    }

    std::uint32_t total() const { return letterruns_scanner_total(scanner_.get()); }

private:
    template <typename c_call>
    py::tuple counted(c_call&& counting) {
        letterruns_sizes sizes{};
        letterruns_status status;
        {
            py::gil_scoped_release unlocked;
            const std::lock_guard turn(mutex_);
            status = counting(sizes);
        }
        check(status);
        return py::make_tuple(sizes.lines, sizes.progress);
    }

    // The output buffers of a streaming call; `progress` may be None: no progress lines.
    class output_views {
    public:
        output_views(py::handle lines, py::handle progress, const char* function)
            : lines_(lines, function, true) {
            if (!progress.is_none()) {
                progress_.emplace(progress, function, true);
            }
        }
        letterruns_out_buffer buffers() const {
            return {static_cast<unsigned char*>(lines_.data()),
                    lines_.size(),
                    0,
                    progress_ ? static_cast<char*>(progress_->data()) : nullptr,
                    progress_ ? progress_->size() : 0,
                    0};
        }

    private:
        byte_view lines_;
        std::optional<byte_view> progress_;
    };

    // Runs a streaming call without the GIL, in turn with other threads on this scanner.
    template <typename c_call>
    void call(c_call&& streaming) {
        letterruns_status status;
        {
            py::gil_scoped_release unlocked;
            const std::lock_guard turn(mutex_);
            status = streaming();
        }
        if (status == LETTERRUNS_ERROR_BUFFER_TOO_SMALL) {
            throw py::value_error(
                "the output buffers must hold one chunk's output: at least STREAM_LINES_ROOM "
                "(576) bytes of lines and STREAM_PROGRESS_ROOM (24) of progress");
        }
        check(status);
    }

    c_scanner scanner_;
    std::mutex mutex_;
};

py::bytes extract(py::handle data) {
    const byte_view input(data, "extract");
    const c_scanner whole(0);
    return scan_into_results(whole.get(), input, true, false, nullptr)[0].cast<py::bytes>();
}

py::tuple scan_part(py::handle offset, py::handle data) {
    const std::uint64_t at = input_offset(offset);
    const byte_view input(data, "scan_part");
    const c_scanner part(at);
    return scan_into_results(part.get(), input, true, true, nullptr);
}

py::tuple locate(py::handle data, py::handle offset) {
    const std::uint64_t at = input_offset(offset);
    const byte_view input(data, "locate");
    const c_scanner part(at);
    return locate_into_results(part.get(), input, true, nullptr);
}

py::tuple count_part(py::handle offset, py::handle data) {
    const std::uint64_t at = input_offset(offset);
    const byte_view input(data, "count_part");
    letterruns_sizes sizes{};
    letterruns_status status;
    {
        py::gil_scoped_release unlocked;
        status = letterruns_count_part(at, input.data(), input.size(), &sizes);
    }
    check(status);
    return py::make_tuple(sizes.lines, sizes.progress);
}

}  // namespace

PYBIND11_MODULE(_letterruns, module) {
    module.doc() = "Runs of letters in any bytes, exactly as the letterruns program writes them.";
    module.attr("CHUNK_SIZE") = LETTERRUNS_CHUNK_SIZE;
    module.attr("STREAM_LINES_ROOM") = LETTERRUNS_STREAM_LINES_ROOM;
    module.attr("STREAM_PROGRESS_ROOM") = LETTERRUNS_STREAM_PROGRESS_ROOM;
    module.attr("__version__") = letterruns_version();
    module.def("extract", &extract, py::arg("data"),
               "The program's standard output for the whole input `data` (any bytes-like "
               "object, read in place).");
    module.def("scan_part", &scan_part, py::arg("offset"), py::arg("data"),
               "(lines, progress) for the bytes `data` at input offset `offset`, a multiple of "
               "511; a part that is not a whole number of chunks ends the input. Parts joined in "
               "input order give the output of the whole.");
    module.def("locate", &locate, py::arg("data"), py::arg("offset") = 0,
               "(lines, offsets): the program's standard output for the input `data`, and an "
               "array('Q') with each line's input offset, line k's at offsets[k]: `data`'s bytes "
               "there are the line without its newline. `offset`, a multiple of 511, is where "
               "`data` lies in a larger input; the offsets count from there.");
    module.def("count_part", &count_part, py::arg("offset"), py::arg("data"),
               "(lines bytes, progress bytes) that scan_part(offset, data) gives, counted "
               "without writing them: the room to keep for a part's output.");
    module.def("kernel", &letterruns_kernel, "The scan kernel in use on this CPU.");
    module.def("wide_locate", &wide_locate, py::arg("data"), py::arg("offset") = 0,
               "(text, offsets): the wide runs (UTF-16LE letters, at even and odd offsets) of the "
               "whole input `data`, each run's text (the code units' low bytes, Latin-1) as a "
               "line, and an array('Q') with the input offset of each run's first code unit, "
               "counted from `offset` (any int from 0).");
    py::class_<wide_scanner>(module, "WideScanner",
                             "The wide runs of an input handed over in pieces of any size. "
                             "`offset` is where the input's first byte lies (any int from 0).")
        .def(py::init<py::handle>(), py::arg("offset") = 0)
        .def("locate", &wide_scanner::locate, py::arg("data"),
             "(text, offsets) of the runs that `data` shows: a run's offset and text come as its "
             "letters arrive, so the text may stop inside a run, which the next result goes on "
             "with; its newline comes once the run has ended.")
        .def("locate_end", &wide_scanner::locate_end,
             "(text, offsets) at the input's end: the newline of a run that reaches it. The "
             "scanner then starts a new input at its offset.");

    py::class_<scanner>(module, "Scanner",
                        "An input handed over in pieces of any size: feed them, then finish. "
                        "`offset`, a multiple of 511, is where the input's first byte lies in a "
                        "larger one (a part read in pieces).")
        .def(py::init<py::handle>(), py::arg("offset") = 0)
        .def("feed", &scanner::feed, py::arg("data"),
             "(lines, progress) of the chunks that `data` completes.")
        .def("finish", &scanner::finish,
             "(lines, progress) of the last, partial chunk; the scanner then starts a new "
             "input.")
        .def("stream", &scanner::stream, py::arg("data"), py::arg("lines"),
             py::arg("progress") = py::none(),
             "(consumed, lines written, progress written): scans as much of `data` as the "
             "writable buffers `lines` and `progress` (None: no progress lines) have room for, "
             "writing from their starts; the rest of `data` is for the next call. Reused "
             "buffers make no new memory.")
        .def("stream_end", &scanner::stream_end, py::arg("lines"), py::arg("progress") = py::none(),
             "(lines written, progress written): ends the input as finish() does, into the "
             "buffers.")
        .def("locate", &scanner::locate, py::arg("data"),
             "(lines, offsets) of the chunks that `data` completes: each line's input offset "
             "in an array('Q'), counted from the scanner's offset. No progress lines.")
        .def("locate_end", &scanner::locate_end,
             "(lines, offsets) of the last, partial chunk, ending the input as finish() does.")
        .def("count", &scanner::count, py::arg("data"),
             "(lines bytes, progress bytes) that feed(data) gives, counted without writing "
             "them; the scanner moves on as feed() moves it.")
        .def("count_end", &scanner::count_end,
             "(lines bytes, progress bytes) that finish() gives, ending the input as it does.")
        .def_property_readonly("total", &scanner::total,
                               "The program's 32-bit byte total after the chunks scanned; after "
                               "finish, the whole input's.");
}
