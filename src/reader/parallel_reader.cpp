#include "reader/parallel_reader.hpp"

#include <algorithm>
#include <new>

#include "engine/piece_scanner.hpp"
#include "engine/progress.hpp"
#include "platform/memory_limit.hpp"

namespace letterruns {

namespace {

// Each slice lands at the same offset within a page as its file offset, so the operating system
// copies page to page as for the stream reader's aligned reads.
constexpr std::size_t page_size = 4096;

// Sizes of one worker's buffers, each rounded to whole cache lines: input room for a slice,
// output room for a part.
std::size_t input_bytes(std::size_t slice_chunks) {
    return round_to_cache_line(page_size + slice_chunks * chunk_size + chunk_buffer_size +
                               scan_slack);
}
std::size_t lines_bytes(std::size_t part_chunks) {
    return round_to_cache_line(part_chunks * max_chunk_output + scan_slack);
}
std::size_t progress_bytes(std::size_t part_chunks) {
    return round_to_cache_line(part_chunks * max_progress_line);
}

}  // namespace

struct parallel_reader::worker_buffers {
    parallel_reader* reader;
    unsigned index;  // the worker's, for its way of reading the file
    std::uint8_t* input;
    std::uint8_t* lines;
    char* progress;
    // Where each of the part's stretches between one thread's read borders ends in `lines` and
    // `progress`; the last is the part's end.
    std::vector<scanned_sizes> stretch_ends;
};

namespace {

// One thread reads the file stream_reader::read_size bytes at a time from where it starts: the
// whole chunks counted once read k is done, the border after which it writes that read's
// progress lines. It writes lines only at such borders.
std::uint64_t read_border(std::uint64_t read) {
    return read * stream_reader::read_size / chunk_size;
}

// The first read border past chunk `chunk`.
std::uint64_t read_after(std::uint64_t chunk) {
    return ((chunk + 1) * chunk_size + stream_reader::read_size - 1) / stream_reader::read_size;
}

// One thread's run on the same file, its lines counted and not written, to learn what it writes
// to standard error when its output fails at the same byte: that, less what the parts have
// already written there, goes out.
class one_thread_replay final : public stream_io {
public:
    one_thread_replay(stream_io& io, positioned_input& file, std::uint64_t fail_at, int error,
                      std::uint64_t diagnostic_written)
        : io_(io), file_(file), fail_at_(fail_at), error_(error), skip_(diagnostic_written) {}

    read_result read_input(std::uint8_t* buffer, std::size_t capacity) override {
        const read_result got = file_.read_at(0, buffer, capacity, file_.start + read_);
        read_ += got.count;
        return got;
    }
    int write_output(const std::uint8_t*, std::size_t size) override {
        if (written_ + size > fail_at_) {
            return error_;
        }
        written_ += size;
        return 0;
    }
    void write_diagnostic(const char* data, std::size_t size) override {
        const std::uint64_t skipped = std::min<std::uint64_t>(skip_, size);
        skip_ -= skipped;
        if (size != skipped) {
            io_.write_diagnostic(data + skipped, size - static_cast<std::size_t>(skipped));
        }
    }
    bool output_is_terminal() override { return false; }
    bool output_shares_diagnostics() override { return io_.output_shares_diagnostics(); }
    bool input_is_file() override { return true; }

private:
    stream_io& io_;
    positioned_input& file_;
    std::uint64_t fail_at_;
    int error_;
    std::uint64_t skip_;
    std::uint64_t read_ = 0;
    std::uint64_t written_ = 0;
};

}  // namespace

parallel_reader::parallel_reader(unsigned workers, const parallel_settings& settings)
    : part_chunks_(settings.part_chunks),
      slice_chunks_(std::min(settings.slice_chunks, settings.part_chunks)),
      part_bytes_(settings.part_chunks * chunk_size) {
    const std::size_t per_worker =
        input_bytes(slice_chunks_) + lines_bytes(part_chunks_) + progress_bytes(part_chunks_);
    // The read borders inside a part, and its end.
    const std::size_t stretches = part_chunks_ * chunk_size / stream_reader::read_size + 2;
    // No memory for the buffers or the stacks (ulimit -v, an overcommit limit): not ready, and
    // the caller reads with one thread, which needs far less.
    try {
        memory_ = buffer_memory::reserve(per_worker * workers, true);
        buffers_.reserve(workers);
        for (unsigned i = 0; i < workers; ++i) {
            buffers_.emplace_back().stretch_ends.reserve(stretches);
        }
    } catch (const std::bad_alloc&) {
        give_back();
        return;
    }
    // A memory cgroup's limit is met by the OOM killer, not by an error: the buffers are
    // populated only where they leave at least as much room again for everything else.
    if (memory_.size() > memory_left_in_cgroup() / 2 || !threads_.reserve(workers - 1)) {
        give_back();
        return;
    }
    std::uint8_t* next = memory_.data();
    for (unsigned i = 0; i < workers; ++i) {
        worker_buffers& buffers = buffers_[i];
        buffers.reader = this;
        buffers.index = i;
        buffers.input = next;
        buffers.lines = next + input_bytes(slice_chunks_);
        buffers.progress = reinterpret_cast<char*>(buffers.lines + lines_bytes(part_chunks_));
        next += per_worker;
    }
    // The buffers are populated only once every thread has started, so that a thread that
    // cannot start (a process limit) costs no memory at all.
    if (!start_threads(workers) || !memory_.populate()) {
        give_back();
        return;
    }
    // A thread's own start-up makes system calls; let them all be done before confinement.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_ == threads_.size(); });
    ready_to_run_ = true;
}

// A set-up that failed ends the threads it started and unmaps all it took, before the process
// confines itself (which forbids unmapping) and reads with one thread.
void parallel_reader::give_back() {
    stop_threads();
    memory_ = buffer_memory();
    threads_.release();
    std::vector<worker_buffers>().swap(buffers_);
}

parallel_reader::~parallel_reader() {
    stop_threads();
}

// The calling thread is the first worker.
bool parallel_reader::start_threads(unsigned workers) {
    for (unsigned i = 1; i < workers; ++i) {
        if (!threads_.start(thread_main, &buffers_[i])) {
            return false;
        }
    }
    return true;
}

void parallel_reader::thread_main(void* argument) {
    auto& buffers = *static_cast<worker_buffers*>(argument);
    buffers.reader->wait_for_start();
    buffers.reader->work(buffers);
}

// Lets threads that never got a part end, and waits for every thread.
void parallel_reader::stop_threads() {
    {
        const std::lock_guard lock(mutex_);
        started_ = true;
        stopped_ = true;
    }
    changed_.notify_all();
    threads_.join_all();
}

unsigned parallel_reader::workers_for(const positioned_input& file, bool output_is_terminal,
                                      const parallel_settings& settings) {
    const std::uint64_t parts = file.size / (settings.part_chunks * chunk_size);
    if (settings.forced_workers != 0) {
        return settings.forced_workers;
    }
    // A person at a terminal sees lines chunk by chunk: the stream reader's way. A pipe's
    // reader needs a CPU of its own: on 2 CPUs `letterruns < 1 GiB | cat` took 1.2 to 1.3
    // times as long with two workers as with one thread. So a pipe leaves it one CPU, and
    // where that leaves fewer than two workers, one thread reads.
    const unsigned cpus = file.output_is_pipe ? file.cpus - 1 : file.cpus;
    if (output_is_terminal || file.cpus < 2 || cpus < 2 || file.size < settings.min_bytes ||
        parts < 2) {
        return 0;
    }
    return static_cast<unsigned>(std::min<std::uint64_t>({cpus, settings.max_workers, parts}));
}

void parallel_reader::wait_for_start() {
    std::unique_lock lock(mutex_);
    ++ready_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return started_; });
}

int parallel_reader::run(stream_io& io, positioned_input& file, scan_functions scan,
                         stream_reader& tail) {
    io_ = &io;
    file_ = &file;
    scan_ = scan;
    planned_parts_ = file.size / part_bytes_;
    {
        const std::lock_guard lock(mutex_);
        failed_part_ = planned_parts_;
        started_ = true;
    }
    changed_.notify_all();
    work(buffers_[0]);
    threads_.join_all();
    if (stopped_) {
        // A write failed: standard error as one thread leaves it, and the offset where one
        // thread would leave it, after the bytes whose lines could not be written, so that what
        // follows can read on.
        one_thread_replay replay(io, file, lines_written_, write_error_, progress_written_);
        if (tail.run(replay, scan) == exit_success) {
            report_error(io, "write", write_error_);  // the file changed since
        }
        file.seek(file.start + (failed_write_part_ + 1) * part_bytes_);
        return exit_failure;
    }
    // The rest, from the first byte no part has written, as one thread reads it.
    const std::uint64_t done = written_ * part_bytes_;
    if (const int error = file.seek(file.start + done); error != 0) {
        report_error(io, "read", error);
        return exit_failure;
    }
    return tail.run(io, scan, static_cast<std::uint32_t>(done));
}

bool parallel_reader::read_exactly(unsigned reader, std::uint8_t* place, std::size_t size,
                                   std::uint64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const read_result result = file_->read_at(reader, place + got, size - got, offset + got);
        if (result.error != 0 || result.count == 0) {
            return false;  // the stream reader takes over at this part and meets the same
        }
        got += result.count;
    }
    return true;
}

bool parallel_reader::read_and_scan_part(worker_buffers& buffers, std::uint64_t part,
                                         scanned_sizes& written) {
    // The program's total before this part, with its 32-bit wrap.
    byte_total total(static_cast<std::uint32_t>(part * part_bytes_));
    const std::uint64_t part_offset = file_->start + part * part_bytes_;
    const std::uint64_t first_chunk = part * part_chunks_;
    std::uint64_t read = read_after(first_chunk);
    written = {};
    buffers.stretch_ends.clear();
    for (std::size_t first = 0; first < part_chunks_; first += slice_chunks_) {
        const std::size_t chunks = std::min(slice_chunks_, part_chunks_ - first);
        const std::uint64_t offset = part_offset + first * chunk_size;
        std::uint8_t* const place = buffers.input + offset % page_size;
        if (!read_exactly(buffers.index, place, chunks * chunk_size, offset)) {
            return false;
        }
        // Scanned up to each read border inside the slice, then the rest.
        std::size_t done = 0;
        while (done < chunks) {
            const std::uint64_t border = read_border(read) - first_chunk - first;
            const std::size_t step =
                border < chunks ? static_cast<std::size_t>(border) - done : chunks - done;
            if (step != 0) {
                const scanned_sizes scanned = scan_whole_chunks(
                    scan_, place + done * chunk_size, step, total, buffers.lines + written.lines,
                    buffers.progress + written.progress);
                written.lines += scanned.lines;
                written.progress += scanned.progress;
                done += step;
            }
            if (border < chunks) {
                buffers.stretch_ends.push_back(written);
                ++read;
            }
        }
    }
    buffers.stretch_ends.push_back(written);
    return true;
}

void parallel_reader::work(worker_buffers& buffers) {
    for (;;) {
        const std::uint64_t part = next_part_.fetch_add(1, std::memory_order_relaxed);
        if (part >= planned_parts_) {
            return;
        }
        {
            const std::lock_guard lock(mutex_);
            if (stopped_ || part > failed_part_) {
                return;
            }
        }
        scanned_sizes written;
        if (!read_and_scan_part(buffers, part, written)) {
            {
                const std::lock_guard lock(mutex_);
                failed_part_ = std::min(failed_part_, part);
            }
            changed_.notify_all();
            return;
        }
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock,
                          [&] { return written_ == part || stopped_ || part >= failed_part_; });
            if (stopped_ || part >= failed_part_) {
                return;
            }
        }
        // Only the part whose turn it is writes; the others wait above. Stretch by stretch
        // between one thread's read borders, each one's progress lines, then its lines, as one
        // thread writes them: so no progress line leaves that one thread would not have written
        // had the same byte failed.
        int error = 0;
        scanned_sizes from;
        for (const scanned_sizes& to : buffers.stretch_ends) {
            if (to.progress != from.progress) {
                io_->write_diagnostic(buffers.progress + from.progress,
                                      to.progress - from.progress);
                progress_written_ += to.progress - from.progress;
            }
            if (to.lines != from.lines) {
                error = io_->write_output(buffers.lines + from.lines, to.lines - from.lines);
                if (error != 0) {
                    break;
                }
                lines_written_ += to.lines - from.lines;
            }
            from = to;
        }
        {
            const std::lock_guard lock(mutex_);
            if (error != 0) {
                stopped_ = true;
                failed_write_part_ = part;
                write_error_ = error;
            } else {
                written_ = part + 1;
            }
        }
        changed_.notify_all();
        if (error != 0) {
            return;
        }
    }
}

}  // namespace letterruns
