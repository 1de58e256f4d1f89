// The Python module letterruns._letterruns: the C API over any object with the buffer protocol,
// read in place (no copy) with the GIL released while scanning. How its results take their
// memory is result_memory's.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <letterruns/letterruns.h>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result_memory.hpp"

namespace py = pybind11;

namespace {

using letterruns_python::growing_bytes;
using letterruns_python::growing_offsets;
using letterruns_python::result;

// A read-only view of a bytes-like object's memory, held for as long as the scan runs.
// `call` and `argument` name them in a refusal: "locate()", "data".
class byte_view {
public:
    // `writable`: the call writes its output there.
    byte_view(py::handle object, const std::string& call, const char* argument,
              bool writable = false) {
        if (!PyObject_CheckBuffer(object.ptr())) {
            throw py::type_error(call + ": " + argument +
                                 " must be a bytes-like object (bytes, bytearray, memoryview, "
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
            throw py::value_error(call + ": " + argument +
                                  (writable ? " must be a writable, contiguous buffer, e.g. a "
                                              "bytearray"
                                            : std::string(" must be a contiguous buffer; copy it "
                                                          "first, e.g. bytes(") +
                                                  argument + ")"));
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

// Where a scanner or a part may start: the last multiple of 511 with a whole chunk below 2^64.
constexpr std::uint64_t last_start =
    UINT64_MAX / LETTERRUNS_CHUNK_SIZE * LETTERRUNS_CHUNK_SIZE - LETTERRUNS_CHUNK_SIZE;

// A C call's status as the exception that `call` raises. The offsets were checked before the
// call (input_offset): a size refused now is the input's, passing the last offset.
void check(letterruns_status status, const std::string& call) {
    if (status == LETTERRUNS_OK) {
        return;
    }
    if (status == LETTERRUNS_ERROR_OUT_OF_MEMORY) {
        throw std::bad_alloc();
    }
    if (status == LETTERRUNS_ERROR_TOO_LARGE) {
        throw py::value_error(call +
                              ": the input's offsets, counted from offset, would pass 2^64 - 1");
    }
    if (status == LETTERRUNS_ERROR_MISALIGNED_OFFSET) {
        throw py::value_error(call + ": offset must be a multiple of 511 (CHUNK_SIZE)");
    }
    throw std::runtime_error(call + ": " + letterruns_status_message(status));
}

// What an input offset must be: where a chunk starts, a multiple of 511 (a part or a scanner
// of lines), or any byte (wide runs).
enum class offset_rule { chunk, any };

// An input offset from Python, for `call`: an int (or what has __index__) from 0 that the call
// can start at.
std::uint64_t input_offset(py::handle offset, const std::string& call, offset_rule rule) {
    if (!PyIndex_Check(offset.ptr())) {
        throw py::type_error(call + ": offset must be an int, not '" +
                             Py_TYPE(offset.ptr())->tp_name + "'");
    }
    const py::int_ value = py::reinterpret_steal<py::int_>(PyNumber_Index(offset.ptr()));
    if (!value) {
        throw py::error_already_set();
    }
    const std::string is = " (it is " + std::string(py::str(py::handle(value))) + ")";
    if (value < py::int_(0)) {
        throw py::value_error(call + ": offset must not be negative" + is);
    }
    const unsigned long long result = PyLong_AsUnsignedLongLong(value.ptr());
    if (PyErr_Occurred()) {
        PyErr_Clear();
        throw py::value_error(call + ": offset must be below 2**64" + is);
    }
    if (rule == offset_rule::chunk && result % LETTERRUNS_CHUNK_SIZE != 0) {
        throw py::value_error(call + ": offset must be a multiple of 511 (CHUNK_SIZE)" + is);
    }
    if (rule == offset_rule::chunk && result > last_start) {
        throw py::value_error(call +
                              ": offset must be at most 2^64 - 513, the last multiple of 511 "
                              "with a whole chunk below 2^64" +
                              is);
    }
    return result;
}

// Each thread scans into working buffers of its own, kept for its lifetime: memory written
// over and over stays in the caches and needs no page faults. A result whose output fits in
// one working buffer is copied from there, made of the output's size; a larger one is then
// scanned straight into, no copy, a stretch at a time, each stretch populated first.
constexpr std::size_t working_lines = std::size_t{4} << 20;
constexpr std::size_t working_progress = std::size_t{64} << 10;
// Offsets of a working buffer's worth of lines: the shortest line is 5 bytes.
constexpr std::size_t working_offsets = working_lines / 5;
constexpr std::size_t stretch = std::size_t{8} << 20;

// Left unwritten until a scan writes them, without the GIL.
struct working_buffers {
    std::unique_ptr<unsigned char[]> lines{new unsigned char[working_lines]};
    std::unique_ptr<char[]> progress{new char[working_progress]};
    std::unique_ptr<std::uint64_t[]> offsets{new std::uint64_t[working_offsets]};
};

working_buffers& thread_buffers() {
    thread_local working_buffers buffers;
    return buffers;
}

using bytes_result = result<growing_bytes>;
using offsets_result = result<growing_offsets>;

// The whole input's output at the rate so far: the input read, scaled to the whole.
std::size_t foretell(const letterruns_in_buffer& in, std::size_t so_far) {
    const double rate = in.pos == 0 ? 1.0 : static_cast<double>(in.size) / in.pos;
    return static_cast<std::size_t>(static_cast<double>(so_far) * rate);
}

// (lines, progress) of `input` through `scanner`; `end` also ends the input. The scan runs
// without the GIL: its first block into the working buffers, copied into the results; once
// the lines result is made, straight into it. A shared scanner's `turn` is taken once the GIL
// is released, and held to the end.
py::tuple scan_into_results(letterruns_scanner* scanner, const byte_view& input, bool end,
                            bool want_progress, std::mutex* shared, const std::string& call) {
    working_buffers& work = thread_buffers();
    bytes_result lines;
    bytes_result progress;
    std::mutex own;
    std::unique_lock turn(shared == nullptr ? own : *shared, std::defer_lock);
    letterruns_in_buffer in{input.data(), input.size(), 0};
    bool ended = !end;
    std::size_t lines_length = 0;
    std::size_t progress_length = 0;
    for (;;) {
        const bool direct = lines.started();
        if (direct) {
            lines.make_room(LETTERRUNS_STREAM_LINES_ROOM, true, foretell(in, lines_length));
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
        if (status != LETTERRUNS_ERROR_BUFFER_TOO_SMALL) {
            check(status, call);
        }
        const bool done = in.pos == in.size && ended;
        lines_length += out.lines_pos;
        progress_length += out.progress_pos;
        if (direct) {
            lines.wrote(out.lines_pos);
        } else {
            lines.append(reinterpret_cast<const char*>(work.lines.get()), out.lines_pos, !done,
                         foretell(in, lines_length));
        }
        progress.append(work.progress.get(), out.progress_pos, !done,
                        foretell(in, progress_length));
        if (done) {
            break;
        }
    }
    turn.unlock();
    return py::make_tuple(lines.take(), progress.take());
}

// The two kinds of located runs, each with its scanner, its streaming calls writing text and
// offsets, and the free room that lets them always make progress: the program's lines, and
// wide runs.
struct lines_kind {
    using scanner_type = letterruns_scanner;
    static constexpr auto create = &letterruns_scanner_create_at;
    static constexpr auto free = &letterruns_scanner_free;
    static constexpr std::size_t text_room = LETTERRUNS_STREAM_LINES_ROOM;
    static constexpr std::size_t offsets_room = LETTERRUNS_STREAM_OFFSETS_ROOM;

    static letterruns_status stream(letterruns_scanner* scanner, letterruns_in_buffer* in,
                                    letterruns_text_buffer* text,
                                    letterruns_offsets_buffer* offsets) {
        letterruns_out_buffer out{text->text, text->size, text->pos, nullptr, 0, 0};
        const letterruns_status status =
            letterruns_scanner_stream_offsets(scanner, in, &out, offsets);
        text->pos = out.lines_pos;
        return status;
    }

    static letterruns_status stream_end(letterruns_scanner* scanner, letterruns_text_buffer* text,
                                        letterruns_offsets_buffer* offsets) {
        letterruns_out_buffer out{text->text, text->size, text->pos, nullptr, 0, 0};
        const letterruns_status status =
            letterruns_scanner_stream_end_offsets(scanner, &out, offsets);
        text->pos = out.lines_pos;
        return status;
    }
};

// A wide scanner's text may stop inside a run, whose offset is already given.
struct wide_kind {
    using scanner_type = letterruns_wide_scanner;
    static constexpr auto create = &letterruns_wide_scanner_create;
    static constexpr auto free = &letterruns_wide_scanner_free;
    static constexpr std::size_t text_room = LETTERRUNS_WIDE_TEXT_ROOM;
    static constexpr std::size_t offsets_room = LETTERRUNS_WIDE_OFFSETS_ROOM;
    static constexpr auto stream = &letterruns_wide_stream;
    static constexpr auto stream_end = &letterruns_wide_stream_end;
};

// (text, Offsets) of `input` through `scanner`, with no progress lines; `end`
// also ends the input. As scan_into_results: the first block through the working buffers,
// then straight into both results, a stretch of each at a time.
template <class kind>
py::tuple locate_into_results(typename kind::scanner_type* scanner, const byte_view& input,
                              bool end, std::mutex* shared, const std::string& call) {
    working_buffers& work = thread_buffers();
    bytes_result lines;
    offsets_result offsets;
    std::mutex own;
    std::unique_lock turn(shared == nullptr ? own : *shared, std::defer_lock);
    letterruns_in_buffer in{input.data(), input.size(), 0};
    bool ended = !end;
    std::size_t lines_length = 0;
    std::size_t offsets_length = 0;
    for (;;) {
        // Once the text outgrows the working buffer, both results are written straight into.
        const bool direct = lines.started();
        if (direct) {
            lines.make_room(kind::text_room, true, foretell(in, lines_length));
            offsets.make_room(kind::offsets_room, true, foretell(in, offsets_length));
        }
        letterruns_text_buffer text{
            direct ? reinterpret_cast<unsigned char*>(lines.end()) : work.lines.get(),
            direct ? std::min(lines.room(), stretch) : working_lines, 0};
        letterruns_offsets_buffer located{
            direct ? offsets.end() : work.offsets.get(),
            direct ? std::min(offsets.room(), stretch / sizeof(std::uint64_t)) : working_offsets,
            0};
        letterruns_status status = LETTERRUNS_OK;
        {
            py::gil_scoped_release unlocked;
            if (!turn.owns_lock()) {
                turn.lock();
            }
            if (direct) {
                lines.populate(lines.end(), text.size);
                offsets.populate(offsets.end(), located.size);
            }
            while (status == LETTERRUNS_OK && in.pos < in.size) {
                status = kind::stream(scanner, &in, &text, &located);
            }
            if (status == LETTERRUNS_OK && !ended) {
                status = kind::stream_end(scanner, &text, &located);
                ended = status == LETTERRUNS_OK;
            }
        }
        if (status != LETTERRUNS_ERROR_BUFFER_TOO_SMALL) {
            check(status, call);
        }
        const bool done = in.pos == in.size && ended;
        lines_length += text.pos;
        offsets_length += located.pos;
        if (direct) {
            lines.wrote(text.pos);
            offsets.wrote(located.pos);
        } else {
            lines.append(reinterpret_cast<const char*>(work.lines.get()), text.pos, !done,
                         foretell(in, lines_length));
            offsets.append(work.offsets.get(), located.pos, !done, foretell(in, offsets_length));
        }
        if (done) {
            break;
        }
    }
    turn.unlock();
    return py::make_tuple(lines.take(), offsets.take());
}

// A run as runs() gives it: bytes, or str in `encoding` (null: bytes). Null on a decoding
// error, which is left set.
PyObject* run_object(const unsigned char* line, std::size_t length, const char* encoding,
                     const char* errors) {
    const auto text = reinterpret_cast<const char*>(line);
    const auto size = static_cast<Py_ssize_t>(length);
    return encoding == nullptr ? PyBytes_FromStringAndSize(text, size)
                               : PyUnicode_Decode(text, size, encoding, errors);
}

// (offsets, runs, error) of `input` through `scanner`, as runs() pairs them: a list of ints
// and a list of bytes or str; `end` also ends the input. A run that does not decode ends both
// lists, and its error comes third (else None), to be raised once the runs before it are taken.
// The scan runs without the GIL, through the working buffers; the objects are made with it,
// into lists made of their size.
py::tuple located_runs(letterruns_scanner* scanner, const byte_view& input, bool end,
                       std::mutex& shared, const char* encoding, const char* errors,
                       const std::string& call) {
    working_buffers& work = thread_buffers();
    py::list offsets(0);
    py::list runs(0);
    std::unique_lock turn(shared, std::defer_lock);
    letterruns_in_buffer in{input.data(), input.size(), 0};
    bool ended = !end;
    for (;;) {
        letterruns_out_buffer out{work.lines.get(), working_lines, 0, nullptr, 0, 0};
        letterruns_offsets_buffer located{work.offsets.get(), working_offsets, 0};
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
        if (status != LETTERRUNS_ERROR_BUFFER_TOO_SMALL) {
            check(status, call);
        }
        const auto count = static_cast<py::ssize_t>(located.pos);
        py::list block_offsets(count);
        py::list block_runs(count);
        const unsigned char* line = work.lines.get();
        const unsigned char* const lines_end = line + out.lines_pos;
        for (py::ssize_t k = 0; k < count; ++k) {
            const auto newline = static_cast<const unsigned char*>(
                std::memchr(line, '\n', static_cast<std::size_t>(lines_end - line)));
            PyObject* const run =
                run_object(line, static_cast<std::size_t>(newline - line), encoding, errors);
            PyObject* const offset = PyLong_FromUnsignedLongLong(work.offsets[k]);
            if (run == nullptr || offset == nullptr) {
                Py_XDECREF(run);
                Py_XDECREF(offset);
                if (run != nullptr || !PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) {
                    throw py::error_already_set();
                }
                const py::error_already_set error;
                // The lists' unset places are null, which a list's slice and its end pass over.
                offsets += block_offsets[py::slice(0, k, 1)];
                runs += block_runs[py::slice(0, k, 1)];
                return py::make_tuple(offsets, runs, error.value());
            }
            PyList_SET_ITEM(block_offsets.ptr(), k, offset);
            PyList_SET_ITEM(block_runs.ptr(), k, run);
            line = newline + 1;
        }
        if (offsets.empty()) {
            offsets = std::move(block_offsets);
            runs = std::move(block_runs);
        } else {
            offsets += block_offsets;
            runs += block_runs;
        }
        if (in.pos == in.size && ended) {
            break;
        }
    }
    turn.unlock();
    return py::make_tuple(offsets, runs, py::none());
}

// A scanner of the C library of a kind, freed with its owner.
template <class kind>
class c_scanner_of {
public:
    c_scanner_of(std::uint64_t offset, const std::string& call) {
        check(kind::create(offset, &p_), call);
    }
    c_scanner_of(const c_scanner_of&) = delete;
    c_scanner_of& operator=(const c_scanner_of&) = delete;
    ~c_scanner_of() { kind::free(p_); }
    typename kind::scanner_type* get() const { return p_; }

private:
    typename kind::scanner_type* p_ = nullptr;
};

using c_scanner = c_scanner_of<lines_kind>;
using c_wide_scanner = c_scanner_of<wide_kind>;

// What a scanner's refusals name: the call that made it for the package's own (runs() reading
// through one), else the class and the method.
class call_names {
public:
    call_names(const char* class_name, std::optional<std::string> owner)
        : class_name_(class_name), owner_(std::move(owner)) {}
    std::string of(const char* method) const {
        return owner_ ? *owner_ : std::string(class_name_) + "." + method + "()";
    }
    std::string made() const { return owner_ ? *owner_ : std::string(class_name_) + "()"; }

private:
    const char* class_name_;
    std::optional<std::string> owner_;
};

// Threads sharing one take turns as they do on a Scanner.
class wide_scanner {
public:
    wide_scanner(py::handle offset, std::optional<std::string> owner)
        : names_("WideScanner", std::move(owner)),
          scanner_(input_offset(offset, names_.made(), offset_rule::any), names_.made()) {}

    py::tuple locate(py::handle data) {
        const std::string call = names_.of("locate");
        const byte_view input(data, call, "data");
        return locate_into_results<wide_kind>(scanner_.get(), input, false, &mutex_, call);
    }

    py::tuple locate_end() {
        const std::string call = names_.of("locate_end");
        const byte_view nothing(py::bytes(), call, "data");
        return locate_into_results<wide_kind>(scanner_.get(), nothing, true, &mutex_, call);
    }

private:
    call_names names_;
    c_wide_scanner scanner_;
    std::mutex mutex_;
};

class scanner {
public:
    scanner(py::handle offset, std::optional<std::string> owner)
        : names_("Scanner", std::move(owner)),
          scanner_(input_offset(offset, names_.made(), offset_rule::chunk), names_.made()) {}

    // The scan runs without the GIL: threads sharing a scanner take turns on its lock, taken
    // only once the GIL is released, so that no thread waits for it while holding the GIL.
    py::tuple feed(py::handle data) {
        const std::string call = names_.of("feed");
        const byte_view input(data, call, "data");
        return scan_into_results(scanner_.get(), input, false, true, &mutex_, call);
    }

    py::tuple finish() {
        const std::string call = names_.of("finish");
        const byte_view nothing(py::bytes(), call, "data");
        return scan_into_results(scanner_.get(), nothing, true, true, &mutex_, call);
    }

    // The C streaming call, into the caller's buffers, written from their starts: reused
    // buffers make no new memory at all. (consumed, lines written, progress written).
    py::tuple stream(py::handle data, py::handle lines, py::handle progress) {
        const std::string call = names_.of("stream");
        const byte_view input(data, call, "data");
        const output_views out(lines, progress, call);
        letterruns_in_buffer in{input.data(), input.size(), 0};
        letterruns_out_buffer buffers = out.buffers();
        streamed(call, [&] { return letterruns_scanner_stream(scanner_.get(), &in, &buffers); });
        return py::make_tuple(in.pos, buffers.lines_pos, buffers.progress_pos);
    }

    // Ends the input as finish() does, into the caller's buffers: (lines, progress written).
    py::tuple stream_end(py::handle lines, py::handle progress) {
        const std::string call = names_.of("stream_end");
        const output_views out(lines, progress, call);
        letterruns_out_buffer buffers = out.buffers();
        streamed(call, [&] { return letterruns_scanner_stream_end(scanner_.get(), &buffers); });
        return py::make_tuple(buffers.lines_pos, buffers.progress_pos);
    }

    // (lines, Offsets of the lines) of the chunks that `data` completes.
    py::tuple locate(py::handle data) {
        const std::string call = names_.of("locate");
        const byte_view input(data, call, "data");
        return locate_into_results<lines_kind>(scanner_.get(), input, false, &mutex_, call);
    }

    py::tuple locate_end() {
        const std::string call = names_.of("locate_end");
        const byte_view nothing(py::bytes(), call, "data");
        return locate_into_results<lines_kind>(scanner_.get(), nothing, true, &mutex_, call);
    }

    // runs()'s offsets and runs of the chunks that `data` completes (see located_runs);
    // `encoding` None: runs as bytes.
    py::tuple runs(py::handle data, std::optional<std::string> encoding, std::string errors) {
        const std::string call = names_.of("runs");
        const byte_view input(data, call, "data");
        return located_runs(scanner_.get(), input, false, mutex_,
                            encoding ? encoding->c_str() : nullptr, errors.c_str(), call);
    }

    py::tuple runs_end(std::optional<std::string> encoding, std::string errors) {
        const std::string call = names_.of("runs");
        const byte_view nothing(py::bytes(), call, "data");
        return located_runs(scanner_.get(), nothing, true, mutex_,
                            encoding ? encoding->c_str() : nullptr, errors.c_str(), call);
    }

    // The sizes that feed() and finish() give, counted without the GIL and written nowhere.
    py::tuple count(py::handle data) {
        const std::string call = names_.of("count");
        const byte_view input(data, call, "data");
        return counted(call, [&](letterruns_sizes& sizes) {
            return letterruns_scanner_count(scanner_.get(), input.data(), input.size(), &sizes);
        });
    }

    py::tuple count_end() {
        return counted(names_.of("count_end"), [&](letterruns_sizes& sizes) {
            return letterruns_scanner_count_end(scanner_.get(), &sizes);
        });
    }

    std::uint32_t total() const { return letterruns_scanner_total(scanner_.get()); }

private:
    template <typename c_call>
    py::tuple counted(const std::string& call, c_call&& counting) {
        letterruns_sizes sizes{};
        letterruns_status status;
        {
            py::gil_scoped_release unlocked;
            const std::lock_guard turn(mutex_);
            status = counting(sizes);
        }
        check(status, call);
        return py::make_tuple(sizes.lines, sizes.progress);
    }

    // The output buffers of a streaming call; `progress` may be None: no progress lines.
    class output_views {
    public:
        output_views(py::handle lines, py::handle progress, const std::string& call)
            : lines_(lines, call, "lines", true) {
            if (!progress.is_none()) {
                progress_.emplace(progress, call, "progress", true);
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
    void streamed(const std::string& call, c_call&& streaming) {
        letterruns_status status;
        {
            py::gil_scoped_release unlocked;
            const std::lock_guard turn(mutex_);
            status = streaming();
        }
        if (status == LETTERRUNS_ERROR_BUFFER_TOO_SMALL) {
            throw py::value_error(
                call +
                ": the output buffers must hold one chunk's output: lines at least "
                "STREAM_LINES_ROOM (576) bytes and progress STREAM_PROGRESS_ROOM (24)");
        }
        check(status, call);
    }

    call_names names_;
    c_scanner scanner_;
    std::mutex mutex_;
};

py::bytes extract(py::handle data) {
    const byte_view input(data, "extract()", "data");
    const c_scanner whole(0, "extract()");
    return scan_into_results(whole.get(), input, true, false, nullptr, "extract()")[0]
        .cast<py::bytes>();
}

py::tuple scan_part(py::handle offset, py::handle data) {
    const std::string call = "scan_part()";
    const std::uint64_t at = input_offset(offset, call, offset_rule::chunk);
    const byte_view input(data, call, "data");
    const c_scanner part(at, call);
    return scan_into_results(part.get(), input, true, true, nullptr, call);
}

py::tuple locate(py::handle data, py::handle offset) {
    const std::string call = "locate()";
    const std::uint64_t at = input_offset(offset, call, offset_rule::chunk);
    const byte_view input(data, call, "data");
    const c_scanner part(at, call);
    return locate_into_results<lines_kind>(part.get(), input, true, nullptr, call);
}

py::tuple wide_locate(py::handle data, py::handle offset) {
    const std::string call = "wide_locate()";
    const std::uint64_t at = input_offset(offset, call, offset_rule::any);
    const byte_view input(data, call, "data");
    const c_wide_scanner whole(at, call);
    return locate_into_results<wide_kind>(whole.get(), input, true, nullptr, call);
}

py::tuple count_part(py::handle offset, py::handle data) {
    const std::string call = "count_part()";
    const std::uint64_t at = input_offset(offset, call, offset_rule::chunk);
    const byte_view input(data, call, "data");
    letterruns_sizes sizes{};
    letterruns_status status;
    {
        py::gil_scoped_release unlocked;
        status = letterruns_count_part(at, input.data(), input.size(), &sizes);
    }
    check(status, call);
    return py::make_tuple(sizes.lines, sizes.progress);
}

// Offsets: the module's own memory (offsets_memory), read-only, as a sequence of ints and
// through the buffer protocol. A slice is a copy; iteration, tolist() and comparison go
// through a memoryview of it, in C.
using letterruns_python::offsets_memory;

constexpr py::ssize_t offset_bytes = sizeof(std::uint64_t);

const offsets_memory& offsets_of(py::handle self) {
    return self.cast<const offsets_memory&>();
}

py::object offsets_item(py::handle self, py::handle index) {
    const offsets_memory& offsets = offsets_of(self);
    const auto length = static_cast<py::ssize_t>(offsets.size());
    if (PySlice_Check(index.ptr())) {
        py::ssize_t start = 0;
        py::ssize_t stop = 0;
        py::ssize_t step = 0;
        py::ssize_t count = 0;
        if (!py::reinterpret_borrow<py::slice>(index).compute(length, &start, &stop, &step,
                                                              &count)) {
            throw py::error_already_set();
        }
        if (step == 1) {
            return py::cast(
                offsets_memory::copy_of(offsets.data() + start, static_cast<std::size_t>(count)));
        }
        std::vector<std::uint64_t> picked(static_cast<std::size_t>(count));
        for (py::ssize_t k = 0; k < count; ++k) {
            picked[static_cast<std::size_t>(k)] = offsets.data()[start + k * step];
        }
        return py::cast(offsets_memory::copy_of(picked.data(), picked.size()));
    }
    if (!PyIndex_Check(index.ptr())) {
        throw py::type_error(std::string("Offsets indices must be integers or slices, not ") +
                             Py_TYPE(index.ptr())->tp_name);
    }
    py::ssize_t at = PyNumber_AsSsize_t(index.ptr(), PyExc_IndexError);
    if (at == -1 && PyErr_Occurred()) {
        throw py::error_already_set();
    }
    if (at < 0) {
        at += length;
    }
    if (at < 0 || at >= length) {
        throw py::index_error("Offsets index out of range");
    }
    return py::int_(offsets.data()[at]);
}

// The offset an int stands for, if any (`plain`); another type is compared as Python compares,
// through a list.
struct sought {
    bool plain;
    std::optional<std::uint64_t> value;
};

sought seek(py::handle value) {
    if (!PyLong_Check(value.ptr())) {
        return {false, std::nullopt};
    }
    const unsigned long long number = PyLong_AsUnsignedLongLong(value.ptr());
    if (PyErr_Occurred()) {
        PyErr_Clear();  // negative or past 2**64: no offset
        return {true, std::nullopt};
    }
    return {true, number};
}

py::object offsets_list(py::handle self) {
    return py::memoryview(py::reinterpret_borrow<py::object>(self)).attr("tolist")();
}

bool offsets_contain(py::handle self, py::handle value) {
    const sought wanted = seek(value);
    if (!wanted.plain) {
        return offsets_list(self).contains(value);
    }
    const offsets_memory& offsets = offsets_of(self);
    const std::uint64_t* const end = offsets.data() + offsets.size();
    return wanted.value && std::find(offsets.data(), end, *wanted.value) != end;
}

std::size_t offsets_count(py::handle self, py::handle value) {
    const sought wanted = seek(value);
    if (!wanted.plain) {
        return offsets_list(self).attr("count")(value).cast<std::size_t>();
    }
    const offsets_memory& offsets = offsets_of(self);
    return wanted.value ? static_cast<std::size_t>(std::count(
                              offsets.data(), offsets.data() + offsets.size(), *wanted.value))
                        : 0;
}

// As list.index: `start` and `stop` as a slice takes them.
py::ssize_t offsets_index(py::handle self, py::handle value, py::ssize_t start, py::ssize_t stop) {
    const sought wanted = seek(value);
    if (!wanted.plain) {
        return offsets_list(self).attr("index")(value, start, stop).cast<py::ssize_t>();
    }
    const offsets_memory& offsets = offsets_of(self);
    const auto length = static_cast<py::ssize_t>(offsets.size());
    const auto place = [length](py::ssize_t at) {
        return std::clamp(at < 0 ? at + length : at, py::ssize_t{0}, length);
    };
    const std::uint64_t* const first = offsets.data() + place(start);
    const std::uint64_t* const last = offsets.data() + std::max(place(start), place(stop));
    const std::uint64_t* const found = wanted.value ? std::find(first, last, *wanted.value) : last;
    if (found == last) {
        throw py::value_error(py::repr(value).cast<std::string>() + " is not in the offsets");
    }
    return found - offsets.data();
}

// Equal to Offsets or any 1-D buffer of 64-bit unsigned ints (array('Q'), a numpy uint64
// array) with the same values; other objects are left to their own comparison.
py::object offsets_equal(py::handle self, py::handle other) {
    if (!PyObject_CheckBuffer(other.ptr())) {
        return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    }
    const py::memoryview theirs(py::reinterpret_borrow<py::object>(other));
    std::string format = theirs.attr("format").cast<std::string>();
    if (!format.empty() && format.front() == '@') {
        format.erase(0, 1);
    }
    if (theirs.attr("ndim").cast<int>() != 1 ||
        theirs.attr("itemsize").cast<py::ssize_t>() != offset_bytes ||
        (format != "Q" && format != "L" && format != "N")) {
        return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    }
    return py::bool_(py::memoryview(py::reinterpret_borrow<py::object>(self)).equal(theirs));
}

// Offsets of any iterable of ints from 0 to 2**64 - 1, as array('Q') takes them.
offsets_memory offsets_from(const py::iterable& items) {
    std::vector<std::uint64_t> values;
    for (const py::handle item : items) {
        const py::object value = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
        if (!value) {
            throw py::error_already_set();
        }
        const unsigned long long offset = PyLong_AsUnsignedLongLong(value.ptr());
        if (PyErr_Occurred()) {
            throw py::error_already_set();
        }
        values.push_back(offset);
    }
    return offsets_memory::copy_of(values.data(), values.size());
}

// Offsets pickled as their items' bytes, little-endian.
py::bytes offsets_state(const offsets_memory& offsets) {
    std::vector<std::uint64_t> items(offsets.data(), offsets.data() + offsets.size());
    if constexpr (std::endian::native == std::endian::big) {
        for (std::uint64_t& item : items) {
            item = __builtin_bswap64(item);
        }
    }
    return {reinterpret_cast<const char*>(items.data()), items.size() * sizeof(std::uint64_t)};
}

offsets_memory offsets_from_state(const py::bytes& state) {
    const std::string_view bytes = state;
    if (bytes.size() % sizeof(std::uint64_t) != 0) {
        throw py::value_error("Offsets' state must be a whole number of 8-byte offsets");
    }
    std::vector<std::uint64_t> items(bytes.size() / sizeof(std::uint64_t));
    std::memcpy(items.data(), bytes.data(), bytes.size());
    if constexpr (std::endian::native == std::endian::big) {
        for (std::uint64_t& item : items) {
            item = __builtin_bswap64(item);
        }
    }
    return offsets_memory::copy_of(items.data(), items.size());
}

// The wide runs' kernel, named as the scan kernels are.
const char* wide_kernel() {
    return letterruns_wide_kernel();
}

}  // namespace

PYBIND11_MODULE(_letterruns, module) {
    module.doc() = "Runs of letters in any bytes, exactly as the letterruns program writes them.";
    module.attr("CHUNK_SIZE") = LETTERRUNS_CHUNK_SIZE;
    module.attr("STREAM_LINES_ROOM") = LETTERRUNS_STREAM_LINES_ROOM;
    module.attr("STREAM_PROGRESS_ROOM") = LETTERRUNS_STREAM_PROGRESS_ROOM;
    module.attr("__version__") = letterruns_version();
    py::class_<offsets_memory>(
        module, "Offsets", py::buffer_protocol(),
        "Input offsets, a read-only sequence of ints held in memory of the module's own, as "
        "locate() and the other calls that place runs give them. Through the buffer protocol "
        "they are 64-bit unsigned ints in native byte order (format 'Q'): memoryview(offsets), "
        "numpy.frombuffer(offsets, dtype=numpy.uint64) and array('Q', offsets) read them, the "
        "first two with no copy, and the memory lasts as long as any of them. A slice is a new "
        "Offsets; equal to Offsets or an array('Q') of the same ints. Offsets(iterable) makes "
        "them of any ints from 0 to 2**64 - 1.")
        .def(py::init(&offsets_from), py::arg("offsets") = py::tuple())
        .def_buffer([](const offsets_memory& offsets) {
            return py::buffer_info(const_cast<std::uint64_t*>(offsets.data()), offset_bytes, "Q", 1,
                                   {static_cast<py::ssize_t>(offsets.size())}, {offset_bytes},
                                   true);
        })
        .def("__len__", &offsets_memory::size)
        .def("__getitem__", &offsets_item, py::arg("index"))
        .def("__iter__", [](py::object self) { return py::iter(py::memoryview(std::move(self))); })
        .def("__reversed__",
             [](py::object self) {
                 const py::memoryview view(std::move(self));
                 return py::iter(view[py::reinterpret_steal<py::object>(
                     PySlice_New(nullptr, nullptr, py::int_(-1).ptr()))]);
             })
        .def("__contains__", &offsets_contain, py::arg("value"))
        .def("__eq__", &offsets_equal, py::arg("other"))
        .def("count", &offsets_count, py::arg("value"), "The number of offsets equal to `value`.")
        .def("index", &offsets_index, py::arg("value"), py::arg("start") = 0,
             py::arg("stop") = PY_SSIZE_T_MAX,
             "The first place of `value` between `start` and `stop`, as list.index; a "
             "ValueError where it is not.")
        .def("tolist", &offsets_list, "The offsets as a list of ints.")
        .def("__repr__",
             [](py::handle self) {
                 return "Offsets(" + py::repr(offsets_list(self)).cast<std::string>() + ")";
             })
        .def(py::pickle(&offsets_state, &offsets_from_state));

    module.def("extract", &extract, py::arg("data"),
               "The program's standard output for the whole input `data` (any bytes-like "
               "object, read in place).");
    module.def("scan_part", &scan_part, py::arg("offset"), py::arg("data"),
               "(lines, progress) for the bytes `data` at input offset `offset`, a multiple of "
               "511; a part that is not a whole number of chunks ends the input. Parts joined in "
               "input order give the output of the whole.");
    module.def("locate", &locate, py::arg("data"), py::arg("offset") = 0,
               "(lines, offsets): the program's standard output for the input `data`, and "
               "Offsets with each line's input offset, line k's at offsets[k]: `data`'s bytes "
               "there are the line without its newline. `offset`, a multiple of 511, is where "
               "`data` lies in a larger input; the offsets count from there.");
    module.def("count_part", &count_part, py::arg("offset"), py::arg("data"),
               "(lines bytes, progress bytes) that scan_part(offset, data) gives, counted "
               "without writing them: the room to keep for a part's output.");
    module.def("kernel", &letterruns_kernel, "The scan kernel in use on this CPU.");
    module.def("wide_kernel", &wide_kernel,
               "The kernel that finds wide runs on this CPU: the scan kernel's own where it has "
               "one (\"avx512bw\" for both AVX-512 kernels), else \"scalar\".");
    module.def("wide_locate", &wide_locate, py::arg("data"), py::arg("offset") = 0,
               "(text, offsets): the wide runs (UTF-16LE letters, at even and odd offsets) of the "
               "whole input `data`, each run's text (the code units' low bytes, Latin-1) as a "
               "line, and Offsets with the input offset of each run's first code unit, counted "
               "from `offset` (any int from 0).");
    py::class_<wide_scanner>(module, "WideScanner",
                             "The wide runs of an input handed over in pieces of any size. "
                             "`offset` is where the input's first byte lies (any int from 0).")
        .def(py::init([](py::handle offset) {
                 return std::make_unique<wide_scanner>(offset, std::nullopt);
             }),
             py::arg("offset") = 0)
        .def("locate", &wide_scanner::locate, py::arg("data"),
             "(text, offsets) of the runs that `data` shows: a run's offset and text come as its "
             "letters arrive, so the text may stop inside a run, which the next result goes on "
             "with; its newline comes once the run has ended.")
        .def("locate_end", &wide_scanner::locate_end,
             "(text, offsets) at the input's end: the newline of a run that reaches it. The "
             "scanner then starts a new input at its offset.");
    module.def(
        "_wide_scanner_for",
        [](py::handle offset, std::string call) {
            return std::make_unique<wide_scanner>(offset, std::move(call));
        },
        py::arg("offset"), py::arg("call"),
        "A WideScanner whose refusals name `call`, the package's call that reads through it.");

    py::class_<scanner>(module, "Scanner",
                        "An input handed over in pieces of any size: feed them, then finish. "
                        "`offset`, a multiple of 511, is where the input's first byte lies in a "
                        "larger one (a part read in pieces).")
        .def(py::init(
                 [](py::handle offset) { return std::make_unique<scanner>(offset, std::nullopt); }),
             py::arg("offset") = 0)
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
             "in Offsets, counted from the scanner's offset. No progress lines.")
        .def("locate_end", &scanner::locate_end,
             "(lines, offsets) of the last, partial chunk, ending the input as finish() does.")
        .def("_runs", &scanner::runs, py::arg("data"), py::arg("encoding"), py::arg("errors"),
             "runs()'s (offsets, runs, error or None) of the chunks that `data` completes.")
        .def("_runs_end", &scanner::runs_end, py::arg("encoding"), py::arg("errors"),
             "runs()'s (offsets, runs, error or None) of the last, partial chunk, ending the "
             "input.")
        .def("count", &scanner::count, py::arg("data"),
             "(lines bytes, progress bytes) that feed(data) gives, counted without writing "
             "them; the scanner moves on as feed() moves it.")
        .def("count_end", &scanner::count_end,
             "(lines bytes, progress bytes) that finish() gives, ending the input as it does.")
        .def_property_readonly("total", &scanner::total,
                               "The program's 32-bit byte total after the chunks scanned; after "
                               "finish, the whole input's.");
    module.def(
        "_scanner_for",
        [](py::handle offset, std::string call) {
            return std::make_unique<scanner>(offset, std::move(call));
        },
        py::arg("offset"), py::arg("call"),
        "A Scanner whose refusals name `call`, the package's call that reads through it.");
}
