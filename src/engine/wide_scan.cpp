/*
 * Finds runs of letter code units: two-byte units whose first byte is a letter byte and whose
 * second is zero. wide_masks picks a mask builder for a kernel. stream sends whole 64-byte blocks
 * through those masks and the rest one unit at a time, and both paths end in letter, step and
 * close, which keep the open run in the scanner's members across calls. A run that reaches
 * wide_min_run_length writes its start position to offsets and its letter bytes, then a newline,
 * to text. A final byte with nothing after it is held until the next stream call, and finish ends
 * the input and resets the position to the start offset.
 */
#include <algorithm>
#include <span>

#include "engine/letter.hpp"
#include "engine/wide.hpp"

namespace letterruns {

// This builder gives the same masks as the SIMD ones. The test of byte 63 reads block[64], so data
// must hold one byte past the last block.
void wide_masks_scalar(const std::uint8_t* data, std::size_t blocks, std::uint64_t* masks) {
    for (std::size_t k = 0; k < blocks; ++k) {
        const std::uint8_t* block = data + k * 64;
        std::uint64_t mask = 0;
        for (std::size_t i = 0; i < 64; ++i) {
            if (is_letter_byte(block[i]) && block[i + 1] == 0) {
                mask |= std::uint64_t{1} << i;
            }
        }
        masks[k] = mask;
    }
}

// Any kernel not in available_kernels(), or without masks compiled in, gets the scalar builder;
// both AVX-512 kernels share the avx512bw builder.
wide_mask_function wide_masks(scan_kernel kernel) {
    const std::span<const scan_kernel> usable = available_kernels();
    if (std::find(usable.begin(), usable.end(), kernel) == usable.end()) {
        return wide_masks_scalar;
    }
    switch (kernel) {
#if defined(LETTERRUNS_X86_KERNELS)
        case scan_kernel::avx2:
            return wide_masks_avx2;
#endif
#if defined(LETTERRUNS_AVX512_KERNELS)
        case scan_kernel::avx512bw:
        case scan_kernel::avx512vbmi2:
            return wide_masks_avx512bw;
#endif
#if defined(LETTERRUNS_SIMD128_KERNEL)
        case scan_kernel::simd128:
            return wide_masks_simd128;
#endif
        default:
            return wide_masks_scalar;
    }
}

// Output cursors for one call. The lengths start at zero on each stream or finish call and are
// returned as the bytes and offsets written by that call.
struct wide_scanner::writer {
    std::uint8_t* text;
    std::uint64_t* offsets;
    std::size_t text_length = 0;
    std::size_t offsets_length = 0;
};

// A letter two bytes after the last one extends the run; any other closes the old run and starts a
// new one. The first wide_min_run_length - 1 letters wait in first_. The letter that reaches the
// minimum writes run_start_, the waiting bytes and itself, and later letters are written directly.
// With a minimum of four, letters at 10, 12 and 14 wait, and the one at 16 writes offset 10 and
// four bytes.
void wide_scanner::letter(std::uint64_t at, std::uint8_t byte, writer& out) {
    if (!in_run_ || last_ + 2 != at) {
        close(out);
        in_run_ = true;
        run_start_ = at;
        letters_ = 0;
    }
    last_ = at;
    if (letters_ >= wide_min_run_length) {
        out.text[out.text_length++] = byte;
    } else if (letters_ == wide_min_run_length - 1) {
        out.offsets[out.offsets_length++] = run_start_;
        for (const std::uint8_t first : first_) {
            out.text[out.text_length++] = first;
        }
        out.text[out.text_length++] = byte;
    } else {
        first_[letters_] = byte;
    }
    ++letters_;
}

// Only a run that reached the minimum, and so was already written out, gets the newline. With no
// run open, it just clears in_run_.
void wide_scanner::close(writer& out) {
    if (in_run_ && letters_ >= wide_min_run_length) {
        out.text[out.text_length++] = '\n';
    }
    in_run_ = false;
}

// The code unit at `at`, its low byte `byte`; every unit is stepped over in order.
void wide_scanner::step(std::uint64_t at, std::uint8_t byte, bool wide, writer& out) {
    if (wide) {
        letter(at, byte, out);
    } else if (in_run_ && last_ + 2 == at) {
        close(out);
    }
}

wide_written wide_scanner::stream(const std::uint8_t* data, std::size_t size, std::uint8_t* text,
                                  std::size_t text_room, std::uint64_t* offsets,
                                  std::size_t offsets_room) {
    writer out{text, offsets};
    // Compares the room still free in this call's buffers with what the next step may write.
    const auto has_room = [&](std::size_t text_needed, std::size_t offsets_needed) {
        return text_room - out.text_length >= text_needed &&
               offsets_room - out.offsets_length >= offsets_needed;
    };
    // With no input, or too little room for one unit, nothing is consumed and any held byte stays
    // held.
    if (size == 0 || !has_room(wide_unit_text, wide_unit_offsets)) {
        return {0, 0, 0};
    }
    std::size_t i = 0;
    if (holding_) {
        // The byte held by the last call is decided by data[0], the byte after it. next_ already
        // counts that byte, so its position is next_ - 1.
        step(next_ - 1, held_, is_letter_byte(held_) && data[0] == 0, out);
        holding_ = false;
    }
    // Whole blocks, with the byte after each; their masks a batch at a time.
    constexpr std::size_t batch = 64;
    std::uint64_t masks[batch];
    const auto block_room = [&] { return has_room(wide_block_text, wide_block_offsets); };
    while (size - i > 64 && block_room()) {
        // The - 1 keeps the byte after the last block inside data. With 129 bytes left, this gives
        // 2 blocks; with 128 it gives 1, and the last 64 go to the unit loop.
        const std::size_t blocks = std::min(batch, (size - i - 1) / 64);
        masks_(data + i, blocks, masks);
        // Room is checked before each block, so a batch can stop part way. i advances only over
        // blocks that were stepped, and the masks of the rest are dropped.
        for (std::size_t k = 0; k < blocks && block_room(); ++k, i += 64) {
            // Only letters that can be in a run of four go on: those in four in a row within
            // the block, and those whose four could cross its edges.
            constexpr std::uint64_t edges = 0xFC0000000000003F;
            std::uint64_t mask = masks[k];
            // Bit i of fours is set where the units at i, i + 2, i + 4 and i + 6 are all wide
            // letters.
            const std::uint64_t fours = mask & mask >> 2 & mask >> 4 & mask >> 6;
            // Keeps each letter covered by some such four, plus the edge bits. A dropped letter's
            // run would never reach the minimum, and the gap it leaves still makes the next kept
            // letter start a new run.
            mask &= fours | fours << 2 | fours << 4 | fours << 6 | edges;
            // next_ is the position of data[0], so this is the position of the block's first byte.
            const std::uint64_t at = next_ + i;
            while (mask != 0) {
                // Lowest bit first, so letters reach letter() in order of position.
                const auto bit = static_cast<std::size_t>(__builtin_ctzll(mask));
                letter(at + bit, data[i + bit], out);
                mask &= mask - 1;
            }
            // If the unit after the last letter lies inside this block, it was no kept wide
            // letter, so the run has ended. If it lies in the next block, the run stays open for
            // it.
            if (in_run_ && last_ + 2 < at + 64) {
                close(out);
            }
        }
    }
    // The rest a unit at a time; the last byte waits for the one after it.
    for (; i + 1 < size && has_room(wide_unit_text, wide_unit_offsets); ++i) {
        // Each unit needs the byte after it, so the loop stops one byte short of the end, or when
        // room for a unit runs out.
        step(next_ + i, data[i], is_letter_byte(data[i]) && data[i + 1] == 0, out);
    }
    // This happens only when the loop reached the last byte. That byte is held and counted as
    // consumed. A stop for room leaves i + 1 < size, and the unconsumed bytes are for the caller
    // to pass again.
    if (i + 1 == size) {
        held_ = data[i];
        holding_ = true;
        ++i;
    }
    // next_ moves by exactly the bytes consumed, so positions continue across calls.
    next_ += i;
    return {i, out.text_length, out.offsets_length};
}

wide_written wide_scanner::finish(std::uint8_t* text, std::uint64_t* offsets) {
    writer out{text, offsets};
    close(out);  // no byte follows the held one, so it is no letter
    holding_ = false;
    // Lets the same scanner scan a new input from its starting offset.
    next_ = start_;
    return {0, out.text_length, out.offsets_length};
}

}  // namespace letterruns
