// Times the library's calls on a whole file mapped into memory (its pages mapped before timing):
// part_throughput FILE RUNS MODE.
// MODE "part": the one-shot call with output room for the whole file. MODE "stream": the
// streaming call through fixed buffers (4 MiB of lines, 64 KiB of progress), emptied as they
// fill. Prints the median seconds of RUNS calls and the bytes of lines written.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <letterruns/letterruns.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::size_t one_shot(const unsigned char* input, std::size_t size,
                     std::vector<unsigned char>& lines, std::vector<char>& progress) {
    letterruns_output output{lines.data(), lines.size(), 0, progress.data(), progress.size(), 0};
    if (letterruns_scan_part(0, input, size, &output) != LETTERRUNS_OK) {
        std::exit(1);
    }
    return output.lines_length;
}

std::size_t streamed(const unsigned char* input, std::size_t size,
                     std::vector<unsigned char>& lines, std::vector<char>& progress) {
    letterruns_scanner* scanner = nullptr;
    if (letterruns_scanner_create(&scanner) != LETTERRUNS_OK) {
        std::exit(1);
    }
    letterruns_in_buffer in{input, size, 0};
    letterruns_out_buffer out{lines.data(), lines.size(), 0, progress.data(), progress.size(), 0};
    std::size_t written = 0;
    const auto empty = [&] {
        written += out.lines_pos;
        out.lines_pos = out.progress_pos = 0;
    };
    while (in.pos < in.size) {
        if (letterruns_scanner_stream(scanner, &in, &out) == LETTERRUNS_ERROR_BUFFER_TOO_SMALL) {
            empty();
        }
    }
    if (letterruns_scanner_stream_end(scanner, &out) != LETTERRUNS_OK) {
        empty();
        letterruns_scanner_stream_end(scanner, &out);
    }
    empty();
    letterruns_scanner_free(scanner);
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[3], "part") != 0 && std::strcmp(argv[3], "stream") != 0)) {
        std::fprintf(stderr, "usage: %s FILE RUNS part|stream\n", argv[0]);
        return 2;
    }
    const int file = open(argv[1], O_RDONLY);
    struct stat status;
    if (file < 0 || fstat(file, &status) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    void* mapped =
        size == 0 ? nullptr : mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file, 0);
    if (mapped == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    const auto* input = static_cast<const unsigned char*>(mapped);
    const bool stream = std::strcmp(argv[3], "stream") == 0;
    std::vector<unsigned char> lines(stream ? std::size_t{4} << 20 : letterruns_lines_bound(size));
    std::vector<char> progress(stream ? std::size_t{64} << 10 : letterruns_progress_bound(size));
    std::vector<double> seconds;
    std::size_t written = 0;
    for (int run = 0; run < std::atoi(argv[2]); ++run) {
        const auto start = std::chrono::steady_clock::now();
        written = stream ? streamed(input, size, lines, progress)
                         : one_shot(input, size, lines, progress);
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%.6f %zu\n", seconds[seconds.size() / 2], written);
    return 0;
}
