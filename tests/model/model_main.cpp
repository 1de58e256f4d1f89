#include <cstdio>

#include "model/letterruns_model.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

int main() {
#if defined(_WIN32)
    _setmode(0, _O_BINARY);
    // Only for speed under Wine, where msvcrt's small writes are slow; the bytes are the same.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
#endif
    return run_letterruns_model(stdin, stdout, stderr);
}
