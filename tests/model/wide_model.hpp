#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The model of wide runs: UTF-16LE letters searched at both alignments, one step at a time, which
// the library's wide calls are checked against. Slow on purpose; never tuned.
struct wide_model_run {
    std::uint64_t offset;  // of the run's first code unit, counted from `offset` below
    std::string text;      // the code units' low bytes

    bool operator==(const wide_model_run&) const = default;
};

std::vector<wide_model_run> wide_model_runs(std::string_view input, std::uint64_t offset = 0);
