#include "driver/stream_driver.hpp"
#include "engine/scan.hpp"
#include "platform/confinement.hpp"
#include "platform/standard_streams.hpp"

// Arguments are ignored by design: the filter has no options.
int main() {
    letterruns::prepare_standard_streams();
    letterruns::stream_io& streams = letterruns::standard_streams();
    const letterruns::scan_functions scan = letterruns::kernel_functions(letterruns::best_kernel());
    letterruns::confine_process();
    static letterruns::stream_driver driver;
    return driver.run(streams, scan);
}
