#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace letterruns_test {

enum class input_family {
    random_bytes,
    text,  // words, digits, punctuation, UTF-8 letters, CR LF line ends, 0x1A
    letters_only,
    separators_only,
    border_runs,  // runs of 3, 4, 54, 55, 511 and 512 letters laid across chunk borders
};

inline constexpr input_family all_families[] = {
    input_family::random_bytes, input_family::text, input_family::letters_only,
    input_family::separators_only, input_family::border_runs};

std::string_view family_name(input_family family);

// Deterministic for a given family, seed and size.
std::string make_input(input_family family, std::uint64_t seed, std::size_t size);

// A size drawn from what matters to the filter: near multiples of 511 and of 133, tiny, or up
// to `largest`.
std::size_t pick_size(std::uint64_t seed, std::size_t largest);

}  // namespace letterruns_test
