// Times whole programs on corpus files: best wall time of several runs and peak resident memory,
// with standard output and standard error on /dev/null. Prints one Markdown table.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One run's figures: seconds is wall time from just before fork to just after wait4, so process
// start and exec are counted; peak_kib is the child's ru_maxrss, which Linux gives in KiB.
struct measurement {
    double seconds = 0;
    long peak_kib = 0;
};

// Runs command once with the input file as standard input. A child that cannot open or redirect
// exits 126, and one whose exec fails exits 127. The parent treats those, any other nonzero status
// and death by a signal alike: it prints a message and ends the whole benchmark with status 1.
measurement run_once(const std::vector<std::string>& command, const std::string& input) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int in = open(input.c_str(), O_RDONLY);
        const int null = open("/dev/null", O_WRONLY);
        if (in < 0 || null < 0 || dup2(in, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) {
            _exit(126);
        }
        // This is set in the child only, so it reaches every command, not tr alone, and the
        // benchmark's own environment stays unchanged.
        setenv("LC_ALL", "C", 1);  // for tr: bytes, not characters
        std::vector<char*> argv;
        for (const std::string& word : command) {
            argv.push_back(const_cast<char*>(word.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const auto stop = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed on %s\n", command[0].c_str(), input.c_str());
        std::exit(1);
    }
    return {std::chrono::duration<double>(stop - start).count(), usage.ru_maxrss};
}

measurement best_of(int runs, const std::vector<std::string>& command, const std::string& input) {
    // seconds starts at 1e30 so that the first run replaces it. The best time is the least over
    // all runs, and the peak is the greatest. With runs of 0 or below, nothing runs and these
    // starting values come back.
    measurement best{1e30, 0};
    for (int i = 0; i < runs; ++i) {
        const measurement m = run_once(command, input);
        best.seconds = std::min(best.seconds, m.seconds);
        best.peak_kib = std::max(best.peak_kib, m.peak_kib);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s RUNS LETTERRUNS MODEL CORPUS...\n", argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    // The order fixes the indices of results: 0 letterruns, 1 model, 2 tr, 3 cat. The row's
    // columns and ratios rely on it. The tr command turns every byte outside A-Z, a-z and octal
    // 200-377 into a newline.
    const std::vector<std::vector<std::string>> commands = {
        {argv[2]},
        {argv[3]},
        {"tr", "-c", "A-Za-z\\200-\\377", "\\n"},
        {"cat"},
    };
    std::printf(
        "| corpus | MiB | letterruns MB/s | model MB/s | tr MB/s | cat MB/s "
        "| vs model | vs tr | letterruns peak RSS KiB | letterruns s |\n"
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (int i = 4; i < argc; ++i) {
        const std::string corpus = argv[i];
        struct stat info {};
        if (stat(corpus.c_str(), &info) != 0) {
            std::fprintf(stderr, "cannot stat %s\n", corpus.c_str());
            return 1;
        }
        // MB/s uses decimal megabytes, while the MiB column uses 2^20. A 10,485,760-byte file
        // shows 10 MiB and 10.49 MB, and at 0.05 s it gives 210 MB/s.
        const double megabytes = static_cast<double>(info.st_size) / 1e6;
        std::vector<measurement> results;
        for (const auto& command : commands) {
            results.push_back(best_of(runs, command, corpus));
        }
        const std::string name = corpus.substr(corpus.find_last_of('/') + 1);
        // Each ratio divides the other program's seconds by letterruns' seconds, so a value above
        // 1 means letterruns is faster. For example, model at 0.2 s against 0.05 s prints 4.0x.
        std::printf("| %s | %.0f | %.0f | %.0f | %.0f | %.0f | %.1fx | %.2fx | %ld | %.4f |\n",
                    name.c_str(), static_cast<double>(info.st_size) / (1 << 20),
                    megabytes / results[0].seconds, megabytes / results[1].seconds,
                    megabytes / results[2].seconds, megabytes / results[3].seconds,
                    results[1].seconds / results[0].seconds,
                    results[2].seconds / results[0].seconds, results[0].peak_kib,
                    results[0].seconds);
        // Each row is flushed so that the rows already measured stay visible if a later corpus
        // fails and exits.
        std::fflush(stdout);
    }
    return 0;
}
