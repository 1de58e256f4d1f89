#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/piece_scanner.hpp"
#include "engine/scan.hpp"
#include "platform/buffer_memory.hpp"
#include "platform/positioned_input.hpp"
#include "platform/stream_io.hpp"
#include "platform/worker_threads.hpp"
#include "reader/parallel_settings.hpp"
#include "reader/stream_reader.hpp"

namespace letterruns {

// Reads a file in parallel: workers take parts of part_chunks whole chunks in turn, each reads its
// part at its own offset and scans it into its own buffers, and writes the part's progress lines
// and then its lines once the part before it has been written, so output leaves in input order.
// What is left after the parts planned at the start (a tail shorter than a part, whatever the file
// grew by, or everything from the first part that read short or failed) goes to the stream
// reader, from that part's first byte: it reads to the end exactly as a one-thread run would.
// Threads and buffers are all set up by the constructor, before the process confines itself;
// when any of that fails, the reader is not ready and the caller reads with one thread.
class parallel_reader {
public:
    parallel_reader(unsigned workers, const parallel_settings& settings);
    ~parallel_reader();
    parallel_reader(const parallel_reader&) = delete;
    parallel_reader& operator=(const parallel_reader&) = delete;

    // The workers worth starting for `file`, or 0 for the stream reader.
    static unsigned workers_for(const positioned_input& file, bool output_is_terminal,
                                const parallel_settings& settings);

    // Whether the threads and buffers were all set up.
    bool ready() const { return ready_to_run_; }

    // Returns the process exit status. Runs once, and only when ready.
    int run(stream_io& io, positioned_input& file, scan_functions scan, stream_reader& tail);

private:
    struct worker_buffers;

    void work(worker_buffers& buffers);
    bool read_exactly(unsigned reader, std::uint8_t* place, std::size_t size, std::uint64_t offset);
    bool read_and_scan_part(worker_buffers& buffers, std::uint64_t part, scanned_sizes& written);
    bool start_threads(unsigned workers);
    void give_back();
    void stop_threads();
    void wait_for_start();
    static void thread_main(void* argument);

    std::size_t part_chunks_;
    std::size_t slice_chunks_;
    std::size_t part_bytes_;
    buffer_memory memory_;
    std::vector<worker_buffers> buffers_;
    worker_threads threads_;
    bool ready_to_run_ = false;

    stream_io* io_ = nullptr;
    positioned_input* file_ = nullptr;
    scan_functions scan_{};
    std::uint64_t planned_parts_ = 0;
    std::atomic<std::uint64_t> next_part_{0};

    worker_mutex mutex_;
    worker_condition changed_;
    unsigned ready_ = 0;  // threads that have started and wait for the parts
    bool started_ = false;
    bool stopped_ = false;       // a write failed, or the reader is torn down unused
    std::uint64_t written_ = 0;  // parts whose output has left, all before the next one's
    // The first part that read short or failed; planned_parts_ if none.
    std::uint64_t failed_part_ = 0;
    std::uint64_t failed_write_part_ = 0;  // the part whose output could not be written
    int write_error_ = 0;
    // Written so far by the part whose turn it is: bytes of lines, of progress lines.
    std::uint64_t lines_written_ = 0;
    std::uint64_t progress_written_ = 0;
};

}  // namespace letterruns
