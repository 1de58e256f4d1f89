// Times the library's calls on a whole file mapped into memory (its pages mapped before timing):
// part_throughput FILE RUNS MODE.
// MODE "part": the one-shot call with output room for the whole file. MODE "stream": the
// streaming call through fixed buffers (4 MiB of lines, 64 KiB of progress), emptied as they
// fill; "offsets": the same with each line's offset (room for 512 Ki offsets). MODE "count": the
// count-only call on the whole file. MODE "wide": the wide streaming call through fixed buffers
// (4 MiB of text, 512 Ki offsets), emptied as they fill. Prints the median seconds of RUNS calls
// and the bytes of lines written (counted).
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
#include <string>
#include <vector>

namespace {

// Scans the whole file as one part at offset 0, into buffers sized by the bounds, so no error is
// expected; any error ends the program with status 1. Returns the bytes of lines written.
std::size_t one_shot(const unsigned char* input, std::size_t size,
                     std::vector<unsigned char>& lines, std::vector<char>& progress) {
    letterruns_output output{lines.data(), lines.size(), 0, progress.data(), progress.size(), 0};
    if (letterruns_scan_part(0, input, size, &output) != LETTERRUNS_OK) {
        std::exit(1);
    }
    return output.lines_length;
}

// Returns the lines size that a scan would write, which main prints as the written bytes; progress
// is not counted.
std::size_t counted(const unsigned char* input, std::size_t size) {
    letterruns_sizes sizes{};
    if (letterruns_count_part(0, input, size, &sizes) != LETTERRUNS_OK) {
        std::exit(1);
    }
    return static_cast<std::size_t>(sizes.lines);
}

std::size_t streamed(const unsigned char* input, std::size_t size,
                     std::vector<unsigned char>& lines, std::vector<char>& progress,
                     std::vector<std::uint64_t>* offsets) {
    // A scanner is created and freed inside each call, so that cost is part of every timed run.
    letterruns_scanner* scanner = nullptr;
    if (letterruns_scanner_create(&scanner) != LETTERRUNS_OK) {
        std::exit(1);
    }
    letterruns_in_buffer in{input, size, 0};
    letterruns_out_buffer out{lines.data(), lines.size(), 0, progress.data(), progress.size(), 0};
    // For plain streaming, offsets is null, so located stays null with size 0; only the offsets
    // calls receive it.
    letterruns_offsets_buffer located{offsets == nullptr ? nullptr : offsets->data(),
                                      offsets == nullptr ? 0 : offsets->size(), 0};
    std::size_t written = 0;
    // Counts the lines written and then drops them. Progress and offsets are dropped uncounted.
    // Every position is set back to 0.
    const auto empty = [&] {
        written += out.lines_pos;
        out.lines_pos = out.progress_pos = located.pos = 0;
    };
    const auto step = [&] {
        return offsets == nullptr ? letterruns_scanner_stream(scanner, &in, &out)
                                  : letterruns_scanner_stream_offsets(scanner, &in, &out, &located);
    };
    const auto end = [&] {
        return offsets == nullptr ? letterruns_scanner_stream_end(scanner, &out)
                                  : letterruns_scanner_stream_end_offsets(scanner, &out, &located);
    };
    // A streaming call consumes as much input as the room allows. BUFFER_TOO_SMALL means it
    // changed nothing, so the buffers are emptied and the loop calls again.
    while (in.pos < in.size) {
        if (step() == LETTERRUNS_ERROR_BUFFER_TOO_SMALL) {
            empty();
        }
    }
    // The end call needs the least free room; if it refuses, emptying gives it whole buffers for a
    // second try.
    if (end() != LETTERRUNS_OK) {
        empty();
        end();
    }
    // Counts what the end call and the last stream calls wrote.
    empty();
    letterruns_scanner_free(scanner);
    return written;
}

std::size_t wide_streamed(const unsigned char* input, std::size_t size,
                          std::vector<unsigned char>& text, std::vector<std::uint64_t>& offsets) {
    // The wide scanner starts at offset 0. Its text goes into the same 4 MiB vector that the other
    // modes use for lines, and only text bytes are counted.
    letterruns_wide_scanner* scanner = nullptr;
    if (letterruns_wide_scanner_create(0, &scanner) != LETTERRUNS_OK) {
        std::exit(1);
    }
    letterruns_in_buffer in{input, size, 0};
    letterruns_text_buffer out{text.data(), text.size(), 0};
    letterruns_offsets_buffer located{offsets.data(), offsets.size(), 0};
    std::size_t written = 0;
    const auto empty = [&] {
        written += out.pos;
        out.pos = located.pos = 0;
    };
    while (in.pos < in.size) {
        if (letterruns_wide_stream(scanner, &in, &out, &located) ==
            LETTERRUNS_ERROR_BUFFER_TOO_SMALL) {
            empty();
        }
    }
    // The wide end call needs one byte of free text room, so after emptying, the second call has
    // it.
    if (letterruns_wide_stream_end(scanner, &out, &located) != LETTERRUNS_OK) {
        empty();
        letterruns_wide_stream_end(scanner, &out, &located);
    }
    empty();
    letterruns_wide_scanner_free(scanner);
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    // Any argument count other than 4 leaves mode empty, which fails the check below and prints
    // usage.
    const std::string mode = argc == 4 ? argv[3] : "";
    if (mode != "part" && mode != "stream" && mode != "offsets" && mode != "count" &&
        mode != "wide") {
        std::fprintf(stderr, "usage: %s FILE RUNS part|stream|offsets|count|wide\n", argv[0]);
        return 2;
    }
    const int file = open(argv[1], O_RDONLY);
    struct stat status;
    if (file < 0 || fstat(file, &status) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    // An empty file is not mapped: input stays null with size 0. MAP_POPULATE faults the pages in
    // now, so page faults fall outside the timed runs.
    void* mapped =
        size == 0 ? nullptr : mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file, 0);
    if (mapped == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    const auto* input = static_cast<const unsigned char*>(mapped);
    const bool stream = mode == "stream" || mode == "offsets";
    // The streaming and wide modes use a fixed 4 MiB, part uses the full bound for the file, and
    // count uses no buffer at all.
    std::vector<unsigned char> lines(stream || mode == "wide" ? std::size_t{4} << 20
                                     : mode == "part"         ? letterruns_lines_bound(size)
                                                              : 0);
    std::vector<char> progress(stream           ? std::size_t{64} << 10
                               : mode == "part" ? letterruns_progress_bound(size)
                                                : 0);
    // This is 512 Ki entries of 8 bytes, 4 MiB, used by the offsets and wide modes only.
    std::vector<std::uint64_t> offsets(mode == "offsets" || mode == "wide" ? std::size_t{512} << 10
                                                                           : 0);
    std::vector<double> seconds;
    std::size_t written = 0;
    for (int run = 0; run < std::atoi(argv[2]); ++run) {
        const auto start = std::chrono::steady_clock::now();
        written =
            stream ? streamed(input, size, lines, progress, mode == "offsets" ? &offsets : nullptr)
            : mode == "wide" ? wide_streamed(input, size, lines, offsets)
            : mode == "part" ? one_shot(input, size, lines, progress)
                             : counted(input, size);
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    // The median is the middle of the sorted times: index 2 for 5 runs, and also index 2 for 4
    // runs, the upper of the two middle ones. written is the last run's value.
    std::printf("%.6f %zu\n", seconds[seconds.size() / 2], written);
    return 0;
}
