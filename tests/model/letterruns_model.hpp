#pragma once

#include <cstdio>

// The filter's algorithm, step by step, as the classic program runs it on C streams: the oracle
// that the real program is checked against. Slow on purpose; never tuned.
int run_letterruns_model(std::FILE* input, std::FILE* output, std::FILE* progress);
