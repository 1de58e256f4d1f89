// libFuzzer target: the reader's chunk assembly and every scan kernel this CPU has, against the
// step-by-step model, on the same bytes. Any difference in either stream, or a failed status,
// traps.
//
// Input layout: byte 0 holds k (its low 4 bits); then k read sizes of 2 bytes each (little
// endian, plus 1); the rest is what arrives on standard input, handed over k sizes in turn.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/scan.hpp"
#include "reader/stream_reader.hpp"
#include "support/memory_streams.hpp"
#include "support/model_in_memory.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t piece_count = data[0] & 0x0F;
    std::size_t offset = 1;
    std::vector<std::size_t> pieces;
    for (std::size_t i = 0; i < piece_count && offset + 2 <= size; ++i, offset += 2) {
        pieces.push_back(1 + (data[offset] | std::size_t{data[offset + 1]} << 8));
    }
    const std::string input(reinterpret_cast<const char*>(data) + offset, size - offset);
    const letterruns_test::model_output expected = letterruns_test::run_model(input);

    static const auto reader = std::make_unique<letterruns::stream_reader>();
    for (const letterruns::scan_kernel kernel : letterruns::available_kernels()) {
        letterruns_test::memory_streams streams(input, pieces);
        const int status = reader->run(streams, letterruns::kernel_functions(kernel));
        if (status != letterruns::exit_success || streams.out != expected.out ||
            streams.err != expected.err) {
            __builtin_trap();
        }
    }
    return 0;
}
