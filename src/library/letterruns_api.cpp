// The C API over the engine. Every argument is checked before any work: a call either does
// everything or changes nothing.
#include <new>

#include "engine/constants.hpp"
#include "engine/piece_scanner.hpp"
#include "engine/progress.hpp"
#include "engine/scan.hpp"
#include "letterruns/letterruns.h"

// The public header writes these out; the engine's constants are their one source.
static_assert(LETTERRUNS_CHUNK_SIZE == letterruns::chunk_size);
// The stream buffers' minimum rooms in the public header are pinned to these engine sums, so a
// change on either side fails the build.
static_assert(LETTERRUNS_STREAM_LINES_ROOM ==
              letterruns::max_chunk_output + letterruns::scan_slack);
static_assert(LETTERRUNS_STREAM_PROGRESS_ROOM == letterruns::max_progress_line);
static_assert(LETTERRUNS_STREAM_OFFSETS_ROOM ==
              letterruns::max_chunk_lines + letterruns::offsets_slack);

// Opaque handle behind the C type. It owns one piece_scanner, made with nothrow new and destroyed
// by letterruns_scanner_free.
struct letterruns_scanner {
    letterruns::piece_scanner pieces;
};

namespace {

// A function-local static, so the kernel's functions are looked up once on first use, and the same
// copy goes to every scanner and one-shot call.
letterruns::scan_functions best_functions() {
    static const letterruns::scan_functions functions =
        letterruns::kernel_functions(letterruns::best_kernel());
    return functions;
}

// Validates a one-shot output for an input of size bytes. Both lengths are zeroed first, so a
// failed call reports nothing written. A null progress is accepted only with zero capacity, and
// then its bound is not checked. bound_fits is tested before lines_bound and progress_bound, so
// those are never computed for a size whose bound would overflow.
letterruns_status check_output(letterruns_output* output, std::size_t size) {
    if (output == nullptr) {
        return LETTERRUNS_ERROR_NULL_POINTER;
    }
    output->lines_length = 0;
    output->progress_length = 0;
    if (output->lines == nullptr ||
        (output->progress == nullptr && output->progress_capacity != 0)) {
        return LETTERRUNS_ERROR_NULL_POINTER;
    }
    if (!letterruns::bound_fits(size)) {
        return LETTERRUNS_ERROR_TOO_LARGE;
    }
    if (output->lines_capacity < letterruns::lines_bound(size) ||
        (output->progress != nullptr &&
         output->progress_capacity < letterruns::progress_bound(size))) {
        return LETTERRUNS_ERROR_BUFFER_TOO_SMALL;
    }
    return LETTERRUNS_OK;
}

void set_lengths(letterruns_output* output, letterruns::scanned_sizes written) {
    output->lines_length = written.lines;
    output->progress_length = written.progress;
}

// Failure path for a null scanner or null data. It still zeroes the lengths when output itself can
// be written.
letterruns_status null_pointer(letterruns_output* output) {
    if (output != nullptr) {
        output->lines_length = output->progress_length = 0;
    }
    return LETTERRUNS_ERROR_NULL_POINTER;
}

// The free room of a stream's output; checks its pointers and positions.
letterruns_status free_room(const letterruns_out_buffer* out, letterruns::output_room& room) {
    // lines and progress may be null only when their size is zero. Any position past its size is
    // BAD_POSITION, which also keeps the subtractions below from wrapping.
    if (out == nullptr || (out->lines == nullptr && out->lines_size != 0) ||
        (out->progress == nullptr && out->progress_size != 0)) {
        return LETTERRUNS_ERROR_NULL_POINTER;
    }
    if (out->lines_pos > out->lines_size || out->progress_pos > out->progress_size) {
        return LETTERRUNS_ERROR_BAD_POSITION;
    }
    // The offsets room stays empty and unwanted here; offsets_room fills it in when an offsets
    // buffer is given.
    room = {out->lines_size - out->lines_pos, out->progress_size - out->progress_pos,
            out->progress != nullptr, 0, false};
    return LETTERRUNS_OK;
}

char* progress_at(letterruns_out_buffer* out) {
    // A null progress buffer is passed on as null, not as progress_pos past null.
    return out->progress == nullptr ? nullptr : out->progress + out->progress_pos;
}

// The same for a stream's offsets, when they are wanted (`offsets` not null).
letterruns_status offsets_room(const letterruns_offsets_buffer* offsets,
                               letterruns::output_room& room) {
    // Callers pass only a non-null offsets, checked before the call.
    if (offsets->offsets == nullptr && offsets->size != 0) {
        return LETTERRUNS_ERROR_NULL_POINTER;
    }
    if (offsets->pos > offsets->size) {
        return LETTERRUNS_ERROR_BAD_POSITION;
    }
    room.offsets = offsets->size - offsets->pos;
    room.wants_offsets = true;
    return LETTERRUNS_OK;
}

std::uint64_t* offsets_at(letterruns_offsets_buffer* offsets) {
    return offsets == nullptr ? nullptr : offsets->offsets + offsets->pos;
}

// Shared body of both stream calls; offsets is null for the plain one. Every pointer, position and
// size is checked before the scanner is touched.
letterruns_status stream(letterruns_scanner* scanner, letterruns_in_buffer* in,
                         letterruns_out_buffer* out, letterruns_offsets_buffer* offsets) {
    letterruns::output_room room{};
    if (scanner == nullptr || in == nullptr || (in->data == nullptr && in->size != 0)) {
        return LETTERRUNS_ERROR_NULL_POINTER;
    }
    if (const letterruns_status status = free_room(out, room); status != LETTERRUNS_OK) {
        return status;
    }
    if (offsets != nullptr) {
        if (const letterruns_status status = offsets_room(offsets, room); status != LETTERRUNS_OK) {
            return status;
        }
    }
    if (in->pos > in->size) {
        return LETTERRUNS_ERROR_BAD_POSITION;
    }
    // The chunks to come are counted from the waiting bytes and the input together.
    if (in->size - in->pos > SIZE_MAX - scanner->pieces.waiting() ||
        !scanner->pieces.piece_fits(in->size - in->pos)) {
        return LETTERRUNS_ERROR_TOO_LARGE;
    }
    const letterruns::stream_step step = scanner->pieces.stream(
        static_cast<const std::uint8_t*>(in->data) + in->pos, in->size - in->pos,
        out->lines + out->lines_pos, progress_at(out), offsets_at(offsets), room);
    // No input consumed while input remains means the rooms could not take even one step. The call
    // returns before any position moves, so the caller can give more room and call again.
    if (step.consumed == 0 && in->pos < in->size) {
        return LETTERRUNS_ERROR_BUFFER_TOO_SMALL;
    }
    // Positions advance by what the scanner reports, so a partly done call is resumed by passing
    // the same buffers again.
    in->pos += step.consumed;
    out->lines_pos += step.written.lines;
    out->progress_pos += step.written.progress;
    if (offsets != nullptr) {
        offsets->pos += step.written.offsets;
    }
    return LETTERRUNS_OK;
}

letterruns_status stream_end(letterruns_scanner* scanner, letterruns_out_buffer* out,
                             letterruns_offsets_buffer* offsets) {
    letterruns::output_room room{};
    if (scanner == nullptr) {
        return LETTERRUNS_ERROR_NULL_POINTER;
    }
    if (const letterruns_status status = free_room(out, room); status != LETTERRUNS_OK) {
        return status;
    }
    if (offsets != nullptr) {
        if (const letterruns_status status = offsets_room(offsets, room); status != LETTERRUNS_OK) {
            return status;
        }
    }
    // The end still needs room for at least one chunk's output, as counted by
    // output_room::chunks().
    if (room.chunks() == 0) {
        return LETTERRUNS_ERROR_BUFFER_TOO_SMALL;
    }
    const letterruns::scanned_sizes written =
        scanner->pieces.finish(out->lines + out->lines_pos, progress_at(out), offsets_at(offsets));
    out->lines_pos += written.lines;
    out->progress_pos += written.progress;
    if (offsets != nullptr) {
        offsets->pos += written.offsets;
    }
    return LETTERRUNS_OK;
}

// Zeroes the sizes and checks the input as the scanning calls do.
letterruns_status clear_sizes(letterruns_sizes* sizes, const void* data, std::size_t size) {
    if (sizes == nullptr) {
        return LETTERRUNS_ERROR_NULL_POINTER;
    }
    *sizes = {0, 0};
    if (data == nullptr && size != 0) {
        return LETTERRUNS_ERROR_NULL_POINTER;
    }
    return letterruns::bound_fits(size) ? LETTERRUNS_OK : LETTERRUNS_ERROR_TOO_LARGE;
}

void add_sizes(letterruns_sizes* sizes, letterruns::scanned_sizes counted) {
    sizes->lines += counted.lines;
    sizes->progress += counted.progress;
}

}  // namespace

extern "C" {

// 0 means a size too large for its bound to fit in size_t.
size_t letterruns_lines_bound(size_t size) {
    return letterruns::bound_fits(size) ? letterruns::lines_bound(size) : 0;
}

size_t letterruns_progress_bound(size_t size) {
    return letterruns::bound_fits(size) ? letterruns::progress_bound(size) : 0;
}

// Same as creating at offset 0.
letterruns_status letterruns_scanner_create(letterruns_scanner** scanner) {
    return letterruns_scanner_create_at(0, scanner);
}

// The start offset must be a multiple of chunk_size and pass start_fits. *scanner is set to null
// first, so the misaligned, too-large and out-of-memory failures all leave it null.
letterruns_status letterruns_scanner_create_at(uint64_t offset, letterruns_scanner** scanner) {
    if (scanner == nullptr) {
        return LETTERRUNS_ERROR_NULL_POINTER;
    }
    *scanner = nullptr;
    if (offset % letterruns::chunk_size != 0) {
        return LETTERRUNS_ERROR_MISALIGNED_OFFSET;
    }
    if (!letterruns::start_fits(offset)) {
        return LETTERRUNS_ERROR_TOO_LARGE;
    }
    *scanner =
        new (std::nothrow) letterruns_scanner{letterruns::piece_scanner(best_functions(), offset)};
    return *scanner == nullptr ? LETTERRUNS_ERROR_OUT_OF_MEMORY : LETTERRUNS_OK;
}

letterruns_status letterruns_scanner_stream(letterruns_scanner* scanner, letterruns_in_buffer* in,
                                            letterruns_out_buffer* out) {
    return stream(scanner, in, out, nullptr);
}

letterruns_status letterruns_scanner_stream_end(letterruns_scanner* scanner,
                                                letterruns_out_buffer* out) {
    return stream_end(scanner, out, nullptr);
}

letterruns_status letterruns_scanner_stream_offsets(letterruns_scanner* scanner,
                                                    letterruns_in_buffer* in,
                                                    letterruns_out_buffer* out,
                                                    letterruns_offsets_buffer* offsets) {
    // The offsets variants require an offsets buffer; the plain ones pass null to skip offsets.
    if (offsets == nullptr) {
        return LETTERRUNS_ERROR_NULL_POINTER;
    }
    return stream(scanner, in, out, offsets);
}

letterruns_status letterruns_scanner_stream_end_offsets(letterruns_scanner* scanner,
                                                        letterruns_out_buffer* out,
                                                        letterruns_offsets_buffer* offsets) {
    if (offsets == nullptr) {
        return LETTERRUNS_ERROR_NULL_POINTER;
    }
    return stream_end(scanner, out, offsets);
}

// Feeds one piece into a persistent scanner. The output must meet the one-shot bounds for this
// piece's size, and piece_fits(size) must hold for the scanner.
letterruns_status letterruns_scanner_feed(letterruns_scanner* scanner, const void* data,
                                          size_t size, letterruns_output* output) {
    if (scanner == nullptr || (data == nullptr && size != 0)) {
        return null_pointer(output);
    }
    if (const letterruns_status status = check_output(output, size); status != LETTERRUNS_OK) {
        return status;
    }
    // check_output has already zeroed the lengths, so this failure also reports nothing written.
    if (!scanner->pieces.piece_fits(size)) {
        return LETTERRUNS_ERROR_TOO_LARGE;
    }
    set_lengths(output, scanner->pieces.feed(static_cast<const std::uint8_t*>(data), size,
                                             output->lines, output->progress));
    return LETTERRUNS_OK;
}

// Finishing is checked like an empty piece: the output must meet the bounds for size 0.
letterruns_status letterruns_scanner_finish(letterruns_scanner* scanner,
                                            letterruns_output* output) {
    if (scanner == nullptr) {
        return null_pointer(output);
    }
    if (const letterruns_status status = check_output(output, 0); status != LETTERRUNS_OK) {
        return status;
    }
    set_lengths(output, scanner->pieces.finish(output->lines, output->progress));
    return LETTERRUNS_OK;
}

uint32_t letterruns_scanner_total(const letterruns_scanner* scanner) {
    // A null scanner reads as 0.
    return scanner == nullptr ? 0 : scanner->pieces.total_bytes_read();
}

void letterruns_scanner_free(letterruns_scanner* scanner) {
    // delete of a null pointer does nothing, so freeing null is allowed.
    delete scanner;
}

// One-shot scan of a part that starts at offset in a larger input. A temporary scanner feeds the
// whole part and then finishes it, and finish writes after what feed wrote. The reported lengths
// are the two sums.
letterruns_status letterruns_scan_part(uint64_t offset, const void* data, size_t size,
                                       letterruns_output* output) {
    if (data == nullptr && size != 0) {
        return null_pointer(output);
    }
    if (const letterruns_status status = check_output(output, size); status != LETTERRUNS_OK) {
        return status;
    }
    // The output is checked first, so even a misaligned offset leaves both lengths zeroed.
    if (offset % letterruns::chunk_size != 0) {
        return LETTERRUNS_ERROR_MISALIGNED_OFFSET;
    }
    if (!letterruns::start_fits(offset) || !letterruns::offsets_fit(offset, 0, size)) {
        return LETTERRUNS_ERROR_TOO_LARGE;
    }
    letterruns::piece_scanner part(best_functions(), offset);
    const letterruns::scanned_sizes fed =
        part.feed(static_cast<const std::uint8_t*>(data), size, output->lines, output->progress);
    const letterruns::scanned_sizes last =
        part.finish(output->lines + fed.lines,
                    output->progress == nullptr ? nullptr : output->progress + fed.progress);
    set_lengths(output, {fed.lines + last.lines, fed.progress + last.progress});
    return LETTERRUNS_OK;
}

// Counts the sizes a scan of the part would write, without writing anything: count and then
// count_end on a temporary scanner, summed into sizes.
letterruns_status letterruns_count_part(uint64_t offset, const void* data, size_t size,
                                        letterruns_sizes* sizes) {
    if (const letterruns_status status = clear_sizes(sizes, data, size); status != LETTERRUNS_OK) {
        return status;
    }
    if (offset % letterruns::chunk_size != 0) {
        return LETTERRUNS_ERROR_MISALIGNED_OFFSET;
    }
    if (!letterruns::start_fits(offset) || !letterruns::offsets_fit(offset, 0, size)) {
        return LETTERRUNS_ERROR_TOO_LARGE;
    }
    letterruns::piece_scanner part(best_functions(), offset);
    add_sizes(sizes, part.count(static_cast<const std::uint8_t*>(data), size));
    add_sizes(sizes, part.count_end());
    return LETTERRUNS_OK;
}

// sizes holds only this piece's counts, not a running total. It is zeroed by clear_sizes even when
// the scanner is null.
letterruns_status letterruns_scanner_count(letterruns_scanner* scanner, const void* data,
                                           size_t size, letterruns_sizes* sizes) {
    if (const letterruns_status status = clear_sizes(sizes, data, size); status != LETTERRUNS_OK) {
        return status;
    }
    if (scanner == nullptr) {
        return LETTERRUNS_ERROR_NULL_POINTER;
    }
    if (!scanner->pieces.piece_fits(size)) {
        return LETTERRUNS_ERROR_TOO_LARGE;
    }
    add_sizes(sizes, scanner->pieces.count(static_cast<const std::uint8_t*>(data), size));
    return LETTERRUNS_OK;
}

letterruns_status letterruns_scanner_count_end(letterruns_scanner* scanner,
                                               letterruns_sizes* sizes) {
    // With no data, clear_sizes only zeroes sizes and checks bound_fits(0).
    if (const letterruns_status status = clear_sizes(sizes, nullptr, 0); status != LETTERRUNS_OK) {
        return status;
    }
    if (scanner == nullptr) {
        return LETTERRUNS_ERROR_NULL_POINTER;
    }
    add_sizes(sizes, scanner->pieces.count_end());
    return LETTERRUNS_OK;
}

const char* letterruns_kernel(void) {
    // Looked up once. data() is handed to C as a string, so kernel_name must return a view of a
    // null-terminated string.
    static const std::string_view name = letterruns::kernel_name(letterruns::best_kernel());
    return name.data();
}

const char* letterruns_version(void) {
    return LETTERRUNS_VERSION_STRING;
}

const char* letterruns_status_message(letterruns_status status) {
    // Each enumerator has a case. Any other value, such as one cast from an int, falls through to
    // the fallback text.
    switch (status) {
        case LETTERRUNS_OK:
            return "success";
        case LETTERRUNS_ERROR_NULL_POINTER:
            return "a required pointer is null";
        case LETTERRUNS_ERROR_MISALIGNED_OFFSET:
            return "the offset is not a multiple of 511";
        case LETTERRUNS_ERROR_BUFFER_TOO_SMALL:
            return "an output buffer is smaller than its bound";
        case LETTERRUNS_ERROR_OUT_OF_MEMORY:
            return "out of memory";
        case LETTERRUNS_ERROR_TOO_LARGE:
            return "the size's output bound does not fit in size_t, or an input offset would "
                   "pass 2^64 - 1";
        case LETTERRUNS_ERROR_BAD_POSITION:
            return "a position is past its buffer's size";
    }
    return "unknown status";
}

}  // extern "C"
