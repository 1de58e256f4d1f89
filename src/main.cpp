#include "driver/stream_driver.hpp"
#include "engine/scan.hpp"
#include "platform/standard_streams.hpp"

// Arguments are ignored by design: the filter has no options.
int main() {
    letterruns::prepare_standard_streams();
    static letterruns::stream_driver driver;
    return driver.run(letterruns::standard_streams(),
                      letterruns::kernel_function(letterruns::best_kernel()));
}
