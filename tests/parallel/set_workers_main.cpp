// The program's own main with a parallel reader that takes every file, its workers and part size
// set by the test: `letterruns_set_workers [WORKERS [PART_CHUNKS]]`, by default three workers and
// parts of three chunks (its logic on inputs small enough to try by the hundred); 0 workers reads
// with one thread. A test build only: the program itself ignores its arguments.
#include <cstdint>
#include <cstdlib>

#include "platform/confinement.hpp"
#include "platform/standard_streams.hpp"
#include "reader/filter.hpp"

int main(int argc, char** argv) {
    letterruns::parallel_settings settings;
    settings.forced_workers = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 3;
    settings.part_chunks = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 3;
    settings.min_bytes = settings.forced_workers == 0 ? UINT64_MAX : 0;
    letterruns::prepare_standard_streams();
    return letterruns::run_filter(letterruns::standard_streams(),
                                  letterruns::positioned_standard_input(),
                                  letterruns::confine_process, settings);
}
