#pragma once

#include <string>

namespace letterruns_test {

struct model_output {
    std::string out;
    std::string err;
};

// Runs the step-by-step model over `input` in this process.
model_output run_model(const std::string& input);

// The model's lines with the input offset of each, in decimal, a line each.
struct located_output {
    std::string out;
    std::string err;
    std::string offsets;
};
located_output run_model_with_offsets(const std::string& input);

// The same, with lines and progress in one stream, in the order a line-buffered terminal
// would show them.
std::string run_model_interleaved(const std::string& input);

}  // namespace letterruns_test
