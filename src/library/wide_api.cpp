// The C API's wide calls over the engine's wide scanner. Every argument is checked before any
// work: a call either does everything or changes nothing.
#include <new>
#include <string_view>

#include "engine/wide.hpp"
#include "letterruns/letterruns.h"

// The public room constants are pinned to the engine's at compile time.
static_assert(LETTERRUNS_WIDE_TEXT_ROOM == letterruns::wide_text_room);
static_assert(LETTERRUNS_WIDE_OFFSETS_ROOM == letterruns::wide_offsets_room);

// Opaque handle that owns one wide_scanner; it is freed by letterruns_wide_scanner_free.
struct letterruns_wide_scanner {
    letterruns::wide_scanner runs;
};

namespace {

// Chosen once for the best kernel, and shared by every wide call and scanner.
letterruns::wide_mask_function best_masks() {
    static const letterruns::wide_mask_function masks =
        letterruns::wide_masks(letterruns::best_kernel());
    return masks;
}

// Checks the output's pointers and positions.
letterruns_status check_rooms(const letterruns_text_buffer* text,
                              const letterruns_offsets_buffer* offsets) {
    // Both buffers are required. Each pointer may be null only with size 0, and a position past
    // its size is BAD_POSITION, so the free rooms computed later cannot wrap.
    if (text == nullptr || offsets == nullptr || (text->text == nullptr && text->size != 0) ||
        (offsets->offsets == nullptr && offsets->size != 0)) {
        return LETTERRUNS_ERROR_NULL_POINTER;
    }
    if (text->pos > text->size || offsets->pos > offsets->size) {
        return LETTERRUNS_ERROR_BAD_POSITION;
    }
    return LETTERRUNS_OK;
}

void move_positions(letterruns_text_buffer* text, letterruns_offsets_buffer* offsets,
                    letterruns::wide_written written) {
    text->pos += written.text;
    offsets->pos += written.offsets;
}

// The least room a stream call accepts; past that, the scanner stops at whatever fits.
bool has_least_room(const letterruns_text_buffer* text, const letterruns_offsets_buffer* offsets) {
    return text->size - text->pos >= LETTERRUNS_WIDE_TEXT_ROOM &&
           offsets->size - offsets->pos >= LETTERRUNS_WIDE_OFFSETS_ROOM;
}

}  // namespace

extern "C" {

size_t letterruns_wide_text_bound(size_t size) {
    return letterruns::wide_text_bound(size);
}

size_t letterruns_wide_offsets_bound(size_t size) {
    return letterruns::wide_offsets_bound(size);
}

// Uses nothrow allocation, so *scanner is null when OUT_OF_MEMORY is returned.
letterruns_status letterruns_wide_scanner_create(uint64_t offset,
                                                 letterruns_wide_scanner** scanner) {
    if (scanner == nullptr) {
        return LETTERRUNS_ERROR_NULL_POINTER;
    }
    *scanner =
        new (std::nothrow) letterruns_wide_scanner{letterruns::wide_scanner(best_masks(), offset)};
    return *scanner == nullptr ? LETTERRUNS_ERROR_OUT_OF_MEMORY : LETTERRUNS_OK;
}

void letterruns_wide_scanner_free(letterruns_wide_scanner* scanner) {
    delete scanner;
}

// Resumable. The scanner consumes what its room allows, and in, text and offsets positions all
// move by what it reports. A final byte may be held inside the scanner and still counts as
// consumed.
letterruns_status letterruns_wide_stream(letterruns_wide_scanner* scanner, letterruns_in_buffer* in,
                                         letterruns_text_buffer* text,
                                         letterruns_offsets_buffer* offsets) {
    if (scanner == nullptr || in == nullptr || (in->data == nullptr && in->size != 0)) {
        return LETTERRUNS_ERROR_NULL_POINTER;
    }
    if (const letterruns_status status = check_rooms(text, offsets); status != LETTERRUNS_OK) {
        return status;
    }
    if (in->pos > in->size) {
        return LETTERRUNS_ERROR_BAD_POSITION;
    }
    // An empty remainder returns before fits and the room check, so it succeeds even with full
    // buffers.
    if (in->pos == in->size) {
        return LETTERRUNS_OK;
    }
    if (!scanner->runs.fits(in->size - in->pos)) {
        return LETTERRUNS_ERROR_TOO_LARGE;
    }
    if (!has_least_room(text, offsets)) {
        return LETTERRUNS_ERROR_BUFFER_TOO_SMALL;
    }
    const letterruns::wide_written written =
        scanner->runs.stream(static_cast<const std::uint8_t*>(in->data) + in->pos,
                             in->size - in->pos, text->text + text->pos, text->size - text->pos,
                             offsets->offsets + offsets->pos, offsets->size - offsets->pos);
    in->pos += written.consumed;
    move_positions(text, offsets, written);
    return LETTERRUNS_OK;
}

letterruns_status letterruns_wide_stream_end(letterruns_wide_scanner* scanner,
                                             letterruns_text_buffer* text,
                                             letterruns_offsets_buffer* offsets) {
    if (scanner == nullptr) {
        return LETTERRUNS_ERROR_NULL_POINTER;
    }
    if (const letterruns_status status = check_rooms(text, offsets); status != LETTERRUNS_OK) {
        return status;
    }
    // The end writes one newline at most.
    if (text->pos == text->size) {
        return LETTERRUNS_ERROR_BUFFER_TOO_SMALL;
    }
    move_positions(text, offsets,
                   scanner->runs.finish(text->text + text->pos, offsets->offsets + offsets->pos));
    return LETTERRUNS_OK;
}

// One-shot: fits is checked on a throwaway scanner and the rooms against the whole-input bounds.
// Then a fresh scanner streams all of data and finishes.
letterruns_status letterruns_wide_runs(uint64_t offset, const void* data, size_t size,
                                       letterruns_text_buffer* text,
                                       letterruns_offsets_buffer* offsets) {
    if (data == nullptr && size != 0) {
        return LETTERRUNS_ERROR_NULL_POINTER;
    }
    if (const letterruns_status status = check_rooms(text, offsets); status != LETTERRUNS_OK) {
        return status;
    }
    if (!letterruns::wide_scanner(best_masks(), offset).fits(size)) {
        return LETTERRUNS_ERROR_TOO_LARGE;
    }
    if (text->size - text->pos < letterruns::wide_text_bound(size) ||
        offsets->size - offsets->pos < letterruns::wide_offsets_bound(size)) {
        return LETTERRUNS_ERROR_BUFFER_TOO_SMALL;
    }
    // The bounds hold the whole input's runs, so the scanner is given room without end.
    letterruns::wide_scanner whole(best_masks(), offset);
    const letterruns::wide_written taken =
        whole.stream(static_cast<const std::uint8_t*>(data), size, text->text + text->pos, SIZE_MAX,
                     offsets->offsets + offsets->pos, SIZE_MAX);
    move_positions(text, offsets, taken);
    // move_positions has already run for the stream output, so finish writes after it.
    move_positions(text, offsets,
                   whole.finish(text->text + text->pos, offsets->offsets + offsets->pos));
    return LETTERRUNS_OK;
}

// The slowest scan kernel whose masks are the ones in use: a kernel without masks of its own
// (SWAR, SSE2, NEON) is named by the scalar masks it runs.
const char* letterruns_wide_kernel(void) {
    static const std::string_view name = [] {
        // Returns the first kernel, in available_kernels order, whose mask builder is the one in
        // use.
        for (const letterruns::scan_kernel kernel : letterruns::available_kernels()) {
            if (letterruns::wide_masks(kernel) == best_masks()) {
                return letterruns::kernel_name(kernel);
            }
        }
        return letterruns::kernel_name(letterruns::scan_kernel::scalar);
    }();
    return name.data();
}

}  // extern "C"
