#include <cstdio>

#include "model/letterruns_model.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

int main() {
#if defined(_WIN32)
    _setmode(0, _O_BINARY);
#endif
    return run_letterruns_model(stdin, stdout, stderr);
}
