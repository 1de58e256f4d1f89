// Times the library's one-shot call on a whole file held in memory: part_throughput FILE RUNS.
// Prints the median seconds of RUNS calls; the file is read once, before timing.
#include <letterruns/letterruns.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE RUNS\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<char> input((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    std::vector<unsigned char> lines(letterruns_lines_bound(input.size()));
    std::vector<char> progress(letterruns_progress_bound(input.size()));
    std::vector<double> seconds;
    std::size_t written = 0;
    for (int run = 0; run < std::atoi(argv[2]); ++run) {
        letterruns_output output{lines.data(),    lines.size(),    0,
                                 progress.data(), progress.size(), 0};
        const auto start = std::chrono::steady_clock::now();
        if (letterruns_scan_part(0, input.data(), input.size(), &output) != LETTERRUNS_OK) {
            return 1;
        }
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        written = output.lines_length;
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%.6f %zu\n", seconds[seconds.size() / 2], written);
    return 0;
}
