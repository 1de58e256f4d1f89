// The program's own main with a parallel reader that takes every file, its workers and part size
// set by the test: `letterruns_set_workers [WORKERS [PART_CHUNKS [CALLS]]]`, by default three
// workers and parts of three chunks (its logic on inputs small enough to try by the hundred); 0
// workers reads with one thread. With CALLS, on Windows, the lookup of KERNEL32.dll's newer calls
// fails for those it names ("threads": the lock and the condition, "reopen": ReOpenFile; "none"
// names none), as on Windows XP, and a last line on standard error says how the file was read:
// "readers R, own handles H". A test build only: the program itself ignores its arguments.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/confinement.hpp"
#include "platform/standard_streams.hpp"
#include "reader/filter.hpp"
#if defined(_WIN32)
#include "platform/windows_calls.hpp"
#endif

int main(int argc, char** argv) {
    letterruns::parallel_settings settings;
    settings.forced_workers = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 3;
    settings.part_chunks = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 3;
    settings.min_bytes = settings.forced_workers == 0 ? UINT64_MAX : 0;
#if defined(_WIN32)
    if (argc > 3) {
        letterruns::forget_windows_calls(std::strstr(argv[3], "threads") != nullptr,
                                         std::strstr(argv[3], "reopen") != nullptr);
    }
#endif
    letterruns::prepare_standard_streams();
    letterruns::positioned_input* const file = letterruns::positioned_standard_input();
    const int status = letterruns::run_filter(letterruns::standard_streams(), file,
                                              letterruns::confine_process, settings);
    if (argc > 3) {
        char line[64];
        const int length = std::snprintf(line, sizeof line, "readers %u, own handles %u\n",
                                         file == nullptr ? 0 : file->readers,
                                         file == nullptr ? 0 : file->own_readers);
        letterruns::standard_streams().write_diagnostic(line, static_cast<std::size_t>(length));
    }
    return status;
}
