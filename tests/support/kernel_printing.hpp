#pragma once

#include <ostream>

#include "engine/scan.hpp"

namespace letterruns {

// Lets GoogleTest name a kernel in its messages instead of dumping its bytes.
inline void PrintTo(scan_kernel kernel, std::ostream* stream) {
    *stream << kernel_name(kernel);
}

}  // namespace letterruns
