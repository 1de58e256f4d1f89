#include "reader/filter.hpp"

#include <cerrno>
#include <new>
#include <utility>

#include "reader/stream_reader.hpp"
#if defined(LETTERRUNS_PARALLEL_READER)
#include "reader/parallel_reader.hpp"
#endif
#include "engine/scan.hpp"

namespace letterruns {

namespace {

// Made on first use and never destroyed: the process's end gives its memory back, and a
// confined process may not unmap it.
template <class T>
union kept_to_the_end {
    template <class... arguments>
    explicit kept_to_the_end(arguments&&... given) : value(std::forward<arguments>(given)...) {}
    ~kept_to_the_end() {}
    T value;
};

// Its buffers are too large for a stack; one run per process. Null when their memory cannot be
// had (an address-space limit such as `ulimit -v`).
stream_reader* the_stream_reader() {
    try {
        static kept_to_the_end<stream_reader> reader;
        return &reader.value;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

int run_filter(stream_io& io, positioned_input* file, confine_function confine,
               const parallel_settings& settings) {
    const scan_functions scan = kernel_functions(best_kernel());
    stream_reader* const reader = the_stream_reader();
    if (reader == nullptr) {
        report_error(io, "memory", ENOMEM);
        return exit_failure;
    }
#if defined(LETTERRUNS_PARALLEL_READER)
    const unsigned workers =
        file == nullptr ? 0
                        : parallel_reader::workers_for(*file, io.output_is_terminal(), settings);
    if (workers != 0) {
        // Set up in full or not at all: without threads or memory, one thread reads it all.
        static kept_to_the_end<parallel_reader> parallel(workers, settings);
        if (parallel.value.ready()) {
            file->open_readers(workers);
            confine(confinement::parallel);
            const int status = parallel.value.run(io, *file, scan, *reader);
            file->close_readers();
            return status;
        }
    }
#else
    (void)file;
    (void)settings;
#endif
    confine(confinement::stream);
    return reader->run(io, scan);
}

}  // namespace letterruns
