#pragma once

#include <string>

namespace letterruns_test {

struct model_output {
    std::string out;
    std::string err;
};

// Runs the step-by-step model over `input` in this process.
model_output run_model(const std::string& input);

// The same, with lines and progress in one stream, in the order a line-buffered terminal
// would show them.
std::string run_model_interleaved(const std::string& input);

}  // namespace letterruns_test
