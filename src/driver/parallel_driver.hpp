#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/buffer_memory.hpp"
#include "driver/parallel_settings.hpp"
#include "driver/positioned_input.hpp"
#include "driver/stream_driver.hpp"
#include "driver/stream_io.hpp"
#include "engine/scan.hpp"

namespace letterruns {

// Reads a file in parallel: workers take jobs of job_chunks whole chunks in turn, each reads its
// job at its own offset and scans it into its own buffers, and writes the job's progress lines
// and then its lines once the job before it has been written, so output leaves in input order.
// What is left after the jobs planned at the start (a tail shorter than a job, whatever the file
// grew by, or everything from the first job that read short or failed) goes to the stream
// driver, from that job's first byte: it reads to the end exactly as a one-thread run would.
// Threads and buffers are all set up by the constructor, before the process confines itself.
class parallel_driver {
public:
    parallel_driver(unsigned workers, const parallel_settings& settings);
    ~parallel_driver();
    parallel_driver(const parallel_driver&) = delete;
    parallel_driver& operator=(const parallel_driver&) = delete;

    // The workers worth starting for `file`, or 0 for the stream driver.
    static unsigned workers_for(const positioned_input& file, bool output_is_terminal,
                                const parallel_settings& settings);

    // Returns the process exit status. Runs once.
    int run(stream_io& io, positioned_input& file, scan_functions scan, stream_driver& tail);

private:
    struct worker_buffers;

    void work(worker_buffers& buffers);
    bool read_job(worker_buffers& buffers, std::uint64_t job, const std::uint8_t*& chunks);
    void wait_for_start();

    std::size_t job_chunks_;
    std::size_t job_bytes_;
    buffer_memory memory_;
    std::vector<worker_buffers> buffers_;
    std::vector<std::thread> threads_;

    stream_io* io_ = nullptr;
    positioned_input* file_ = nullptr;
    scan_functions scan_{};
    std::uint64_t planned_jobs_ = 0;
    std::atomic<std::uint64_t> next_job_{0};

    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned ready_ = 0;  // threads that have started and wait for the jobs
    bool started_ = false;
    bool stopped_ = false;       // a write failed, or the driver is torn down unused
    std::uint64_t written_ = 0;  // jobs whose output has left, all before the next one's
    std::uint64_t failed_job_ =
        0;  // the first job that read short or failed; planned_jobs_ if none
};

}  // namespace letterruns
