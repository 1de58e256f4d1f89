#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "driver/buffer_memory.hpp"
#include "driver/parallel_settings.hpp"
#include "driver/positioned_input.hpp"
#include "driver/stream_driver.hpp"
#include "driver/stream_io.hpp"
#include "driver/worker_threads.hpp"
#include "engine/piece_scanner.hpp"
#include "engine/scan.hpp"

namespace letterruns {

// Reads a file in parallel: workers take jobs of job_chunks whole chunks in turn, each reads its
// job at its own offset and scans it into its own buffers, and writes the job's progress lines
// and then its lines once the job before it has been written, so output leaves in input order.
// What is left after the jobs planned at the start (a tail shorter than a job, whatever the file
// grew by, or everything from the first job that read short or failed) goes to the stream
// driver, from that job's first byte: it reads to the end exactly as a one-thread run would.
// Threads and buffers are all set up by the constructor, before the process confines itself;
// when any of that fails, the driver is not ready and the caller reads with one thread.
class parallel_driver {
public:
    parallel_driver(unsigned workers, const parallel_settings& settings);
    ~parallel_driver();
    parallel_driver(const parallel_driver&) = delete;
    parallel_driver& operator=(const parallel_driver&) = delete;

    // The workers worth starting for `file`, or 0 for the stream driver.
    static unsigned workers_for(const positioned_input& file, bool output_is_terminal,
                                const parallel_settings& settings);

    // Whether the threads and buffers were all set up.
    bool ready() const { return ready_to_run_; }

    // Returns the process exit status. Runs once, and only when ready.
    int run(stream_io& io, positioned_input& file, scan_functions scan, stream_driver& tail);

private:
    struct worker_buffers;

    void work(worker_buffers& buffers);
    bool read_exactly(std::uint8_t* place, std::size_t size, std::uint64_t offset);
    bool read_and_scan_job(worker_buffers& buffers, std::uint64_t job, scanned_sizes& written);
    bool start_threads(unsigned workers);
    void give_back();
    void stop_threads();
    void wait_for_start();
    static void thread_main(void* argument);

    std::size_t job_chunks_;
    std::size_t slice_chunks_;
    std::size_t job_bytes_;
    buffer_memory memory_;
    std::vector<worker_buffers> buffers_;
    worker_threads threads_;
    bool ready_to_run_ = false;

    stream_io* io_ = nullptr;
    positioned_input* file_ = nullptr;
    scan_functions scan_{};
    std::uint64_t planned_jobs_ = 0;
    std::atomic<std::uint64_t> next_job_{0};

    worker_mutex mutex_;
    worker_condition changed_;
    unsigned ready_ = 0;  // threads that have started and wait for the jobs
    bool started_ = false;
    bool stopped_ = false;       // a write failed, or the driver is torn down unused
    std::uint64_t written_ = 0;  // jobs whose output has left, all before the next one's
    // The first job that read short or failed; planned_jobs_ if none.
    std::uint64_t failed_job_ = 0;
    std::uint64_t failed_write_job_ = 0;  // the job whose output could not be written
};

}  // namespace letterruns
