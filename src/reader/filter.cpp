#include "reader/filter.hpp"

#include "reader/stream_reader.hpp"
#if defined(LETTERRUNS_PARALLEL_READER)
#include "reader/parallel_reader.hpp"
#endif
#include "engine/scan.hpp"

namespace letterruns {

int run_filter(stream_io& io, positioned_input* file, confine_function confine,
               const parallel_settings& settings) {
    const scan_functions scan = kernel_functions(best_kernel());
    // Its buffers are too large for a stack; one run per process.
    static stream_reader reader;
#if defined(LETTERRUNS_PARALLEL_READER)
    const unsigned workers =
        file == nullptr ? 0
                        : parallel_reader::workers_for(*file, io.output_is_terminal(), settings);
    if (workers != 0) {
        // Set up in full or not at all: without threads or memory, one thread reads it all.
        static parallel_reader parallel(workers, settings);
        if (parallel.ready()) {
            confine(confinement::parallel);
            return parallel.run(io, *file, scan, reader);
        }
    }
#else
    (void)file;
    (void)settings;
#endif
    confine(confinement::stream);
    return reader.run(io, scan);
}

}  // namespace letterruns
