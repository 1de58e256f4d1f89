#pragma once

// Wide runs: runs of UTF-16LE letters (a letter byte, then 0x00) at either alignment, for the
// library's wide calls. No chunks: a run is found whole however the input is cut into pieces.

#include <cstddef>
#include <cstdint>

#include "engine/scan.hpp"

namespace letterruns {

// Wide letters of 64-byte blocks: bit i of masks[k] is set when data[64k + i] is a letter byte and
// data[64k + i + 1] is 0. Reads blocks * 64 + 1 bytes from `data`.
using wide_mask_function = void (*)(const std::uint8_t* data, std::size_t blocks,
                                    std::uint64_t* masks);

void wide_masks_scalar(const std::uint8_t* data, std::size_t blocks, std::uint64_t* masks);
#if defined(LETTERRUNS_X86_KERNELS)
void wide_masks_avx2(const std::uint8_t* data, std::size_t blocks, std::uint64_t* masks);
#endif
#if defined(LETTERRUNS_AVX512_KERNELS)
void wide_masks_avx512bw(const std::uint8_t* data, std::size_t blocks, std::uint64_t* masks);
#endif
#if defined(LETTERRUNS_SIMD128_KERNEL)
void wide_masks_simd128(const std::uint8_t* data, std::size_t blocks, std::uint64_t* masks);
#endif

// The mask function of a scan kernel: its own where it has one, else the scalar one (also for a
// kernel this CPU cannot run).
wide_mask_function wide_masks(scan_kernel kernel);

inline constexpr std::size_t wide_min_run_length = 4;

// The most one block of 64 bytes writes: at most 32 wide letters, of which a run's fourth
// (writing four bytes and an offset) comes at most once every 9 bytes, and a newline for each
// run ended. One unit at a time writes at most four bytes and an offset.
inline constexpr std::size_t wide_block_text = 72;
inline constexpr std::size_t wide_block_offsets = 8;
inline constexpr std::size_t wide_unit_text = 4;
inline constexpr std::size_t wide_unit_offsets = 1;
// The least room of a call: a unit left from the last call and a block.
inline constexpr std::size_t wide_text_room = 128;
inline constexpr std::size_t wide_offsets_room = 16;
static_assert(wide_text_room >= wide_unit_text + wide_block_text &&
              wide_offsets_room >= wide_unit_offsets + wide_block_offsets);

struct wide_written {
    std::size_t consumed;
    std::size_t text;
    std::size_t offsets;
};

// An input's wide runs in pieces of any size. Each run's text goes out as a line as its letters
// arrive: its offset and first four letters once it has four, the rest as they come, then a
// newline at its end. The scanner keeps up to three letters of a run too short so far, and the
// input's last byte, whose letter depends on the byte after it.
class wide_scanner {
public:
    wide_scanner(wide_mask_function masks, std::uint64_t offset)
        : masks_(masks), start_(offset), next_(offset) {}

    // Takes input from `data` as far as the room of `text` and `offsets` allows; with at least
    // wide_text_room and wide_offsets_room, at least one byte.
    wide_written stream(const std::uint8_t* data, std::size_t size, std::uint8_t* text,
                        std::size_t text_room, std::uint64_t* offsets, std::size_t offsets_room);

    // Ends the input; needs one step's room. The scanner then starts a new input at its offset.
    wide_written finish(std::uint8_t* text, std::uint64_t* offsets);

    // Whether `size` more bytes keep every input offset within 2^64 - 1. Once the byte at
    // 2^64 - 1 is in, next_ has wrapped below start_ and no byte fits.
    bool fits(std::size_t size) const {
        return size == 0 || (next_ >= start_ && size - 1 <= UINT64_MAX - next_);
    }

private:
    struct writer;
    void letter(std::uint64_t at, std::uint8_t byte, writer& out);
    void close(writer& out);
    void step(std::uint64_t at, std::uint8_t byte, bool wide, writer& out);

    wide_mask_function masks_;
    std::uint64_t start_;
    std::uint64_t next_;  // the input offset of the next byte to come
    bool holding_ = false;
    std::uint8_t held_ = 0;  // the byte at next_ - 1, when holding_
    bool in_run_ = false;
    std::uint64_t run_start_ = 0;
    std::uint64_t last_ = 0;  // the offset of the run's last letter so far
    std::uint64_t letters_ = 0;
    std::uint8_t first_[wide_min_run_length - 1] = {};
};

// The most text and offsets a whole input of `size` bytes gives: each run of n >= 4 letters takes
// 2n bytes and writes n + 1, and runs are a byte apart at least.
constexpr std::size_t wide_text_bound(std::size_t size) {
    return size / 2 + size / 8 + 1;
}
constexpr std::size_t wide_offsets_bound(std::size_t size) {
    return size / 8 + 1;
}

}  // namespace letterruns
