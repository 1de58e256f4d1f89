#pragma once

#include "platform/confinement.hpp"
#include "platform/positioned_input.hpp"
#include "platform/stream_io.hpp"
#include "reader/parallel_settings.hpp"

namespace letterruns {

using confine_function = void (*)(confinement kind);

// The whole filter on the given streams with the fastest kernel: in parallel when standard
// input is a `file` large enough to pay for it and the build has threads, else with the stream
// reader. `confine` is called once threads and buffers are set up, before the first read. Returns
// the exit status.
int run_filter(stream_io& io, positioned_input* file, confine_function confine,
               const parallel_settings& settings = {});

}  // namespace letterruns
