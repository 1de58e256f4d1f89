/*
 * Finds runs of at least four UTF-16LE code units whose low byte is a letter and whose high byte
 * is zero. It scans in two-byte steps from byte 0 and again from byte 1, and returns the runs
 * sorted by offset, each with its low bytes as text.
 */
#include "model/wide_model.hpp"

#include <algorithm>

namespace {

bool is_letter(unsigned char byte) {
    return (byte >= 0x41 && byte <= 0x5A) || (byte >= 0x61 && byte <= 0x7A) || byte >= 0x80;
}

// A wide letter: a code unit whose low byte is a letter and whose high byte is 0.
bool is_wide_letter(std::string_view input, std::size_t at) {
    return at + 1 < input.size() && is_letter(static_cast<unsigned char>(input[at])) &&
           input[at + 1] == '\0';
}

}  // namespace

std::vector<wide_model_run> wide_model_runs(std::string_view input, std::uint64_t offset) {
    std::vector<wide_model_run> runs;
    for (std::size_t alignment = 0; alignment < 2; ++alignment) {
        std::size_t at = alignment;
        while (at < input.size()) {
            if (!is_wide_letter(input, at)) {
                at += 2;
                continue;
            }
            const std::size_t first = at;
            std::string text;
            while (is_wide_letter(input, at)) {
                text += input[at];
                at += 2;
            }
            if (text.size() >= 4) {
                runs.push_back({offset + first, text});
            }
        }
    }
    // The alignments are gathered one after the other; sorting interleaves them, so offsets 0, 2
    // and 1 come out as 0, 1, 2.
    std::sort(runs.begin(), runs.end(),
              [](const wide_model_run& a, const wide_model_run& b) { return a.offset < b.offset; });
    return runs;
}
