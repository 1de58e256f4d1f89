// The program's own main with a parallel reader of three workers and jobs of three chunks that
// takes every file: its logic on inputs small enough to try by the hundred.
#include "driver/filter.hpp"
#include "platform/confinement.hpp"
#include "platform/standard_streams.hpp"

int main() {
    letterruns::parallel_settings settings;
    settings.job_chunks = 3;
    settings.min_bytes = 0;
    settings.forced_workers = 3;
    letterruns::prepare_standard_streams();
    return letterruns::run_filter(letterruns::standard_streams(),
                                  letterruns::positioned_standard_input(),
                                  letterruns::confine_process, settings);
}
