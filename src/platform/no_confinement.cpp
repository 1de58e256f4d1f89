#include "platform/confinement.hpp"

namespace letterruns {

// This build or system has no process confinement.
void confine_process(confinement) {}

}  // namespace letterruns
