#include "platform/confinement.hpp"
#include "platform/standard_streams.hpp"
#include "reader/filter.hpp"

// Arguments are ignored by design: the filter has no options.
int main() {
    letterruns::prepare_standard_streams();
    letterruns::explain_terminal_input();
    return letterruns::run_filter(letterruns::standard_streams(),
                                  letterruns::positioned_standard_input(),
                                  letterruns::confine_process);
}
