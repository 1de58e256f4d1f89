/*
 * Builds repeatable test inputs and sizes for the letter-run filter from a seeded 64-bit Mersenne
 * Twister. make_input seeds one generator from the seed and the family, then hands it to that
 * family's filler. The filler appends until the string reaches the size and may overshoot it; the
 * result is then cut to exactly that size. A letter here is an ASCII letter or any byte from 0x80
 * up, and random_letter and random_separator draw from exactly these two complementary sets.
 * pick_size uses its own generator.
 */
#include "support/inputs.hpp"

#include <random>

namespace letterruns_test {

namespace {

// Matches the chunk length used elsewhere in these tests; border runs are aimed at its multiples.
constexpr std::size_t chunk = 511;

char random_letter(std::mt19937_64& random) {
    // Of 180 picks, 26 give uppercase, 26 give lowercase and the other 128 map onto bytes 0x80 to
    // 0xFF, so pick 60 gives 0x88.
    const unsigned pick = random() % 180;
    if (pick < 26) {
        return static_cast<char>('A' + pick);
    }
    if (pick < 52) {
        return static_cast<char>('a' + pick - 26);
    }
    return static_cast<char>(0x80 + pick - 52);
}

char random_separator(std::mt19937_64& random) {
    // Redraws until the byte is none of the 180 letter bytes, so about three draws in ten are
    // kept.
    for (;;) {
        const auto byte = static_cast<unsigned char>(random());
        const bool letter =
            byte >= 0x80 || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
        if (!letter) {
            return static_cast<char>(byte);
        }
    }
}

void append_word(std::string& out, std::mt19937_64& random) {
    static constexpr std::string_view accented[] = {"\xC3\xA9", "\xC3\xBC", "\xE2\x82\xAC",
                                                    "\xF0\x9F\x98\x80"};
    // length counts letters, not bytes: an accented sequence counts as one, so a word of length 3
    // can take up to 12 bytes.
    std::size_t length = 1 + random() % 9;
    if (random() % 40 == 0) {
        length = 40 + random() % 40;  // identifiers, base64 and such
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (random() % 12 == 0) {
            out += accented[random() % 4];
        } else {
            out += static_cast<char>((random() % 8 == 0 ? 'A' : 'a') + random() % 26);
        }
    }
}

void fill_text(std::string& out, std::mt19937_64& random, std::size_t size) {
    static constexpr std::string_view gaps[] = {" ",  " ",      " ", ", ", ". ",   "\r\n", "\n",
                                                "\t", " 1984 ", "_", "-",  "\x1A", "\0",   "()"};
    // The last word and gap may run past size; make_input trims the excess.
    while (out.size() < size) {
        append_word(out, random);
        out += gaps[random() % std::size(gaps)];
    }
}

void fill_border_runs(std::string& out, std::mt19937_64& random, std::size_t size) {
    static constexpr std::size_t lengths[] = {3, 4, 5, 53, 54, 55, 56, 510, 511, 512, 1100};
    while (out.size() < size) {
        const std::size_t length = lengths[random() % std::size(lengths)];
        // Put the run's start a little before a chunk border, often across it.
        const std::size_t border = (out.size() / chunk + 1) * chunk;
        const std::size_t lead = random() % 3 == 0 ? random() % 64 : length / 2 + random() % 3;
        // Separators fill up to border minus lead, so with size 100, length 54 and lead 28 the run
        // covers offsets 483 to 536 and crosses 511; when the output is already past that point,
        // the run starts at once.
        while (out.size() + lead < border) {
            out += random_separator(random);
        }
        for (std::size_t i = 0; i < length; ++i) {
            out += random_letter(random);
        }
        // A trailing separator ends the run, so the next run cannot join it.
        out += random_separator(random);
    }
}

}  // namespace

std::string_view family_name(input_family family) {
    switch (family) {
        case input_family::random_bytes:
            return "random_bytes";
        case input_family::text:
            return "text";
        case input_family::letters_only:
            return "letters_only";
        case input_family::separators_only:
            return "separators_only";
        case input_family::border_runs:
            return "border_runs";
    }
    // Reached only for a value outside the enumerators.
    return "unknown";
}

std::string make_input(input_family family, std::uint64_t seed, std::size_t size) {
    // Mixing in the family gives each family a different stream for the same seed.
    std::mt19937_64 random(seed * 0x9E3779B97F4A7C15ULL + static_cast<unsigned>(family));
    std::string out;
    out.reserve(size + 2048);
    switch (family) {
        case input_family::random_bytes:
            while (out.size() < size) {
                out += static_cast<char>(random());
            }
            break;
        case input_family::text:
            fill_text(out, random, size);
            break;
        case input_family::letters_only:
            while (out.size() < size) {
                out += random_letter(random);
            }
            break;
        case input_family::separators_only:
            while (out.size() < size) {
                out += random_separator(random);
            }
            break;
        case input_family::border_runs:
            fill_border_runs(out, random, size);
            break;
    }
    // Trims the filler's overshoot, which may cut a word or a UTF-8 sequence at the end.
    out.resize(size);
    return out;
}

std::size_t pick_size(std::uint64_t seed, std::size_t largest) {
    std::mt19937_64 random(seed ^ 0x5DEECE66DULL);
    // near, from -3 to 3, places the multiples in cases 1 to 3 just below them, on them or just
    // above them; for example 511 * 5 - 3 = 2552.
    const long near = static_cast<long>(random() % 7) - 3;
    std::size_t size = 0;
    switch (random() % 5) {
        case 0:
            size = random() % 40;
            break;
        case 1:
            size = 511 * (1 + random() % 80) + near;
            break;
        case 2:
            size = 133 * (1 + random() % 300) + near;
            break;
        case 3:
            size = 9709 * (1 + random() % 20) + near;  // 9709 = lcm(511, 133)
            break;
        default:
            size = random() % (largest + 1);
            break;
    }
    // Clamps every case to largest, including a multiple that came out above it.
    return std::min(size, largest);
}

}  // namespace letterruns_test
