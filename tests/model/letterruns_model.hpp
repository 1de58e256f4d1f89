#pragma once

#include <cstdio>

// The reference program: the filter's rules followed step by step on C streams, which the real
// program is checked against. Slow on purpose; never tuned. Where `offsets` is given, each
// line's input offset goes there too, in decimal, a line each.
int run_letterruns_model(std::FILE* input, std::FILE* output, std::FILE* progress,
                         std::FILE* offsets = nullptr);
