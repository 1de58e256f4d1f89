/*
 * Drives the scan kernels over an input that arrives in pieces. walk cuts each piece into
 * chunk_size chunks: whole chunks with enough of the piece after them go to the block kernel in
 * place, and the rest are copied through chunk_buffer_, where a partial tail waits for the next
 * piece. feed writes lines, progress lines and offsets, count follows the same cuts and only
 * measures, and stream limits feed to the room it is given. total_, scanned_ and waiting_ carry
 * over between calls, and finish or count_end closes the input for the next call to restart.
 */
#include "engine/piece_scanner.hpp"

#include <algorithm>
#include <cstring>

namespace letterruns {

// Progress lines are written one after another at each total that add_whole_chunks reports as due.
// The lines, and the offsets if wanted, then come from one kernel call for the whole block. An
// empty block returns zeros without moving total.
scanned_sizes scan_whole_chunks(scan_functions scan, const std::uint8_t* chunks, std::size_t count,
                                byte_total& total, std::uint8_t* lines, char* progress,
                                std::uint64_t* offsets, std::uint64_t at) {
    scanned_sizes written;
    if (count == 0) {
        return written;
    }
    total.add_whole_chunks(count, [&](std::uint32_t due) {
        if (progress != nullptr) {
            written.progress += format_progress_line(due, progress + written.progress);
        }
    });
    if (offsets == nullptr) {
        written.lines = scan.block(chunks, count, lines);
    } else {
        const block_written located = scan.block_offsets(chunks, count, lines, at, offsets);
        written.lines = located.lines;
        written.offsets = located.offsets;
    }
    return written;
}

// The total moves first, so a due progress line shows the total that includes this chunk; a short
// final chunk adds only its n bytes.
scanned_sizes scan_one_chunk(scan_functions scan, const std::uint8_t* chunk, std::size_t n,
                             byte_total& total, std::uint8_t* lines, char* progress) {
    scanned_sizes written;
    if (total.add_chunk(n) && progress != nullptr) {
        written.progress = format_progress_line(total.value(), progress);
    }
    written.lines = scan.chunk(chunk, n, lines);
    return written;
}

namespace {

void add(scanned_sizes& sum, scanned_sizes part) {
    sum.lines += part.lines;
    sum.progress += part.progress;
    sum.offsets += part.offsets;
}

// Null stays null: none of that output is wanted.
template <typename type>
type* at(type* pointer, std::size_t offset) {
    return pointer == nullptr ? nullptr : pointer + offset;
}

}  // namespace

// finish and count_end only set finished_, and the reset waits for the next call that takes bytes,
// so total_bytes_read after finish still reports the whole input.
void piece_scanner::start_new_input_if_finished() {
    if (finished_) {
        total_ = byte_total(start_total_);
        scanned_ = 0;
        finished_ = false;
    }
}

// Offsets come from a separate kernel call on the same chunk, starting at its first byte's input
// offset; scanned_ moves afterwards so the next chunk follows on.
scanned_sizes piece_scanner::scan_chunk(const std::uint8_t* chunk, std::size_t n,
                                        std::uint8_t* lines, char* progress,
                                        std::uint64_t* offsets) {
    scanned_sizes written = scan_one_chunk(scan_, chunk, n, total_, lines, progress);
    if (offsets != nullptr) {
        written.offsets = scan_.offsets(chunk, n, start_offset_ + scanned_, offsets);
    }
    scanned_ += n;
    return written;
}

scanned_sizes piece_scanner::scan_block(const std::uint8_t* chunks, std::size_t count,
                                        std::uint8_t* lines, char* progress,
                                        std::uint64_t* offsets) {
    const scanned_sizes written = scan_whole_chunks(scan_, chunks, count, total_, lines, progress,
                                                    offsets, start_offset_ + scanned_);
    scanned_ += count * chunk_size;
    return written;
}

template <class chunk_step, class block_step>
scanned_sizes piece_scanner::walk(const std::uint8_t* data, std::size_t size, chunk_step on_chunk,
                                  block_step on_block) {
    scanned_sizes done;
    if (size == 0) {
        return done;
    }
    start_new_input_if_finished();
    // Waiting bytes are topped up first so that chunk boundaries fall where they would in one
    // whole input; a piece too short to complete the chunk only adds to it.
    if (waiting_ != 0) {
        const std::size_t taken = std::min(size, chunk_size - waiting_);
        std::memcpy(chunk_buffer_ + waiting_, data, taken);
        waiting_ += taken;
        data += taken;
        size -= taken;
        if (waiting_ < chunk_size) {
            return done;
        }
        add(done, on_chunk(chunk_buffer_, chunk_size, done));
        waiting_ = 0;
    }
    // The block kernel reads chunk_buffer_size + scan_slack bytes from its last chunk's start:
    // the chunks that leave that much of the piece after their start are scanned where they
    // lie, the last one or two through the chunk buffer.
    constexpr std::size_t reach = chunk_buffer_size + scan_slack;
    const std::size_t whole = size / chunk_size;
    // Chunk i may be scanned in place when i * chunk_size + reach <= size, which gives (size -
    // reach) / chunk_size + 1 chunks, capped at the whole ones; size == reach gives one, the chunk
    // at 0.
    const std::size_t in_place =
        size < reach ? 0 : std::min(whole, (size - reach) / chunk_size + 1);
    if (in_place != 0) {
        add(done, on_block(data, in_place, done));
    }
    // Copying keeps the kernel's reads past each chunk inside chunk_buffer_ rather than past the
    // piece's end.
    for (std::size_t i = in_place; i < whole; ++i) {
        std::memcpy(chunk_buffer_, data + i * chunk_size, chunk_size);
        add(done, on_chunk(chunk_buffer_, chunk_size, done));
    }
    waiting_ = size - whole * chunk_size;
    std::memcpy(chunk_buffer_, data + whole * chunk_size, waiting_);
    return done;
}

scanned_sizes piece_scanner::feed(const std::uint8_t* data, std::size_t size, std::uint8_t* lines,
                                  char* progress, std::uint64_t* offsets) {
    // Each step writes after what earlier steps of this piece wrote, and at keeps a null progress
    // or offsets pointer null.
    return walk(
        data, size,
        [&](const std::uint8_t* chunk, std::size_t n, scanned_sizes written) {
            return scan_chunk(chunk, n, lines + written.lines, at(progress, written.progress),
                              at(offsets, written.offsets));
        },
        [&](const std::uint8_t* chunks, std::size_t count, scanned_sizes written) {
            return scan_block(chunks, count, lines + written.lines, at(progress, written.progress),
                              at(offsets, written.offsets));
        });
}

scanned_sizes piece_scanner::count_chunk(const std::uint8_t* chunk, std::size_t n) {
    scanned_sizes counted;
    if (total_.add_chunk(n)) {
        counted.progress = progress_line_length(total_.value());
    }
    counted.lines = scan_.count(chunk, n);
    scanned_ += n;
    return counted;
}

// Uses walk's cuts as feed does, but calls the count kernels and sums progress line lengths
// instead of writing them; total_, scanned_ and waiting_ move as under feed.
scanned_sizes piece_scanner::count(const std::uint8_t* data, std::size_t size) {
    return walk(
        data, size,
        [&](const std::uint8_t* chunk, std::size_t n, scanned_sizes) {
            return count_chunk(chunk, n);
        },
        [&](const std::uint8_t* chunks, std::size_t count, scanned_sizes) {
            scanned_sizes counted;
            total_.add_whole_chunks(
                count, [&](std::uint32_t due) { counted.progress += progress_line_length(due); });
            counted.lines = scan_.count_block(chunks, count);
            scanned_ += count * chunk_size;
            return counted;
        });
}

scanned_sizes piece_scanner::count_end() {
    start_new_input_if_finished();
    scanned_sizes counted;
    if (waiting_ != 0) {
        counted = count_chunk(chunk_buffer_, waiting_);
    }
    waiting_ = 0;
    finished_ = true;
    return counted;
}

stream_step piece_scanner::stream(const std::uint8_t* data, std::size_t size, std::uint8_t* lines,
                                  char* progress, std::uint64_t* offsets, output_room room) {
    stream_step step;
    if (size > SIZE_MAX - waiting_) {
        return step;
    }
    // Each round scans as many chunks as the room left has space for at their worst; most
    // write far less, so the next round has space for more.
    while (step.consumed < size) {
        const std::size_t left = size - step.consumed;
        // With 10 bytes waiting, 5 * chunk_size left and room for 2 chunks: completable is 5,
        // chunks is 2 and taken is 2 * chunk_size - 10, which completes exactly two chunks and
        // leaves nothing waiting.
        const std::size_t completable = (waiting_ + left) / chunk_size;
        const std::size_t chunks = std::min(completable, room.chunks());
        // All that is left when every chunk it completes fits; else up to the last one that does.
        const std::size_t taken = chunks == completable ? left
                                  : chunks == 0         ? 0
                                                        : chunks * chunk_size - waiting_;
        // A chunk could complete but no room is left for one, so the rest stays unconsumed.
        if (taken == 0) {
            break;
        }
        const scanned_sizes written =
            feed(data + step.consumed, taken, lines + step.written.lines,
                 at(progress, step.written.progress), at(offsets, step.written.offsets));
        step.consumed += taken;
        add(step.written, written);
        // room.chunks() is recomputed next round from what was actually written.
        room.lines -= written.lines;
        room.progress -= written.progress;
        room.offsets -= written.offsets;
    }
    return step;
}

scanned_sizes piece_scanner::finish(std::uint8_t* lines, char* progress, std::uint64_t* offsets) {
    start_new_input_if_finished();
    scanned_sizes written;
    if (waiting_ != 0) {
        written = scan_chunk(chunk_buffer_, waiting_, lines, progress, offsets);
    }
    waiting_ = 0;
    finished_ = true;
    return written;
}

}  // namespace letterruns
