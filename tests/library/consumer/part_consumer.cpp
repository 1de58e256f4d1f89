// The whole of standard input, cut into parts at multiples of 511 bytes of varied sizes and
// scanned part by part with the one-shot call, as parallel callers do; the parts' results joined
// in order must be the letterruns program's output.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <letterruns/letterruns.hpp>
#include <span>
#include <string>

int main() {
    std::ios::sync_with_stdio(false);
    const std::string input((std::istreambuf_iterator<char>(std::cin)),
                            std::istreambuf_iterator<char>());
    const std::size_t part_chunks[] = {1, 13, 200, 3, 64};
    std::size_t offset = 0;
    std::size_t next = 0;
    do {
        const std::size_t size =
            std::min(input.size() - offset, part_chunks[next++ % 5] * LETTERRUNS_CHUNK_SIZE);
        const auto bytes = std::as_bytes(std::span(input).subspan(offset, size));
        const letterruns::scanned_text part = letterruns::scan_part(offset, bytes);
        std::cerr << part.progress << std::flush;
        std::cout << part.lines;
        offset += size;
    } while (offset < input.size());
    std::cout << std::flush;
    return std::cout.good() ? 0 : 1;
}
