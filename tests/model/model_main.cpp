#include <cstdio>

#include "model/letterruns_model.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

// An argument names a file for the lines' offsets.
int main(int argc, char** argv) {
    std::FILE* offsets = nullptr;
    if (argc > 1 && (offsets = std::fopen(argv[1], "w")) == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
#if defined(_WIN32)
    _setmode(0, _O_BINARY);
    // Only for speed under Wine, where msvcrt's small writes are slow; the bytes are the same.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
#endif
    const int status = run_letterruns_model(stdin, stdout, stderr, offsets);
    if (offsets != nullptr && std::fclose(offsets) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return status;
}
