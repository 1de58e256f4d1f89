#include <cinttypes>
#include <cstdio>
#include <string>

#include "model/wide_model.hpp"

// The wide runs of standard input, a line each: the run's offset in decimal, a tab, its text.
int main() {
    std::string input;
    char buffer[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        input.append(buffer, n);
    }
    for (const wide_model_run& run : wide_model_runs(input)) {
        std::printf("%" PRIu64 "\t", run.offset);
        std::fwrite(run.text.data(), 1, run.text.size(), stdout);
        std::fputc('\n', stdout);
    }
    return std::ferror(stdin) || std::fflush(stdout) != 0 ? 1 : 0;
}
