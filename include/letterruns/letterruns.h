/* letterruns: the runs of letters of any bytes, as the letterruns program writes them.
 *
 * A run is a maximal sequence of letter bytes (A-Z, a-z, 0x80-0xFF) inside one 511-byte chunk
 * of the input; chunks start at input offsets 0, 511, 1022, ... Each run of 4 to 54 bytes is a
 * line "run\n"; a longer run gives its last 54 bytes. After each chunk that brings the 32-bit
 * byte total (it wraps at 2^32) to a multiple of 133, a progress line "N bytes read\n" is due.
 *
 * Output goes into caller buffers, whose size bounds are given below: a call knows before it
 * starts that everything fits, and checks it, so nothing is ever cut off or half written. The
 * streaming call (letterruns_scanner_stream) takes instead as much input as the room it is
 * given has space for, so that any input passes through buffers of fixed size. The library
 * writes no stream, never aborts, and is safe to call from many threads as long as each
 * scanner is used by one thread at a time.
 *
 * The calls, in the order below:
 *   1. one-shot: letterruns_scan_part scans a whole part held in memory;
 *   2. a scanner's life: create (or create_at), total, free;
 *   3. feed and finish: an input in pieces of any size, into buffers sized by the bounds;
 *   4. streaming: an input through buffers of fixed size, with a loop to copy;
 *   5. offsets and counts: each line's input offset, and output sizes without the output;
 *   6. wide runs: the UTF-16LE text of Windows programs, one-shot and streaming;
 *   7. the library itself: its scan kernel, version and status texts.
 * CHANGELOG.md and the "Since" lines tell which version brought each call.
 *
 * C99 and later; the C++ header letterruns.hpp needs C++20. */
#ifndef LETTERRUNS_H
#define LETTERRUNS_H

#include <stddef.h>
#include <stdint.h>

#include "letterruns/letterruns_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes per chunk: the offsets of letterruns_scan_part are multiples of this. */
#define LETTERRUNS_CHUNK_SIZE 511

/* Every call returns one; letterruns_status_message gives its text. */
typedef enum letterruns_status {
    LETTERRUNS_OK = 0,
    LETTERRUNS_ERROR_NULL_POINTER = 1,      /* a required pointer is null (data with size > 0) */
    LETTERRUNS_ERROR_MISALIGNED_OFFSET = 2, /* an offset that is not a multiple of 511 */
    LETTERRUNS_ERROR_BUFFER_TOO_SMALL = 3,  /* a capacity below the documented bound */
    LETTERRUNS_ERROR_OUT_OF_MEMORY = 4,     /* a scanner could not be allocated */
    LETTERRUNS_ERROR_TOO_LARGE = 5,         /* a size whose bounds overflow size_t, or an input
                                             * offset past 2^64 - 1 (since 1.2); since 1.1 */
    LETTERRUNS_ERROR_BAD_POSITION = 6       /* a position past its buffer's size; since 1.1 */
} letterruns_status;

/* ---- 1. One-shot ------------------------------------------------------------------------- */

/* Where a call puts what it writes. `lines` receives the bytes the program writes to standard
 * output, `progress` the bytes it writes to standard error; the call sets the two lengths.
 * `progress` may be null with capacity 0: progress lines are then dropped. On any error
 * nothing is written and both lengths are 0. */
typedef struct letterruns_output {
    unsigned char* lines;
    size_t lines_capacity;
    size_t lines_length;
    char* progress;
    size_t progress_capacity;
    size_t progress_length;
} letterruns_output;

/* The capacities that a call on `size` input bytes needs: letterruns_scan_part,
 * letterruns_scanner_feed, and letterruns_scanner_finish with size 0. The lines bound is about
 * 1.002 * size + 1 KiB: it includes 64 bytes that the vector kernels may use as scratch past
 * the lines they return. Both are 0 for a size whose bound does not fit in size_t (within
 * 0.2% of SIZE_MAX); the calls refuse such a size with LETTERRUNS_ERROR_TOO_LARGE. */
LETTERRUNS_EXPORT size_t letterruns_lines_bound(size_t size);
LETTERRUNS_EXPORT size_t letterruns_progress_bound(size_t size);

/* One part of an input, for parallel and distributed callers: the `size` bytes at `data` lie at
 * input offset `offset`, a multiple of 511. Writes the lines and the progress lines the program
 * writes for those bytes (the total counted from offset, with its 32-bit wrap); a part whose
 * size is not a multiple of 511 ends the input. Parts cut at multiples of 511 and scanned
 * separately join, in input order, to the output of the whole. Needs
 * letterruns_lines_bound(size) and letterruns_progress_bound(size). */
LETTERRUNS_EXPORT letterruns_status letterruns_scan_part(uint64_t offset, const void* data,
                                                         size_t size, letterruns_output* output);

/* ---- 2. A scanner's life ----------------------------------------------------------------- */

/* A scanner takes an input in pieces of any size, by feed and finish (3) or by streaming (4).
 * The pieces are cut into chunks exactly as one whole input would be, so any split gives the
 * program's bytes. */
typedef struct letterruns_scanner letterruns_scanner;

/* Creates a scanner for an input from its first byte; *scanner is null on failure. */
LETTERRUNS_EXPORT letterruns_status letterruns_scanner_create(letterruns_scanner** scanner);

/* Creates a scanner for an input whose first byte is at input offset `offset`, a multiple of
 * 511: its total starts at the offset (with the 32-bit wrap), as for letterruns_scan_part. A
 * part read in pieces through fixed buffers. Since 1.1. Every input offset fits in 64 bits: this
 * call, letterruns_scan_part and letterruns_count_part refuse with LETTERRUNS_ERROR_TOO_LARGE an
 * offset with less than a chunk below 2^64 (2^64 - 2), and every call that takes input refuses
 * bytes whose offsets would pass 2^64 - 1, changing nothing (since 1.2). */
LETTERRUNS_EXPORT letterruns_status letterruns_scanner_create_at(uint64_t offset,
                                                                 letterruns_scanner** scanner);

/* The program's 32-bit byte total (modulo 2^32) after the chunks scanned so far; the bytes of a
 * waiting partial chunk count once it is complete or finished. After a finish it is the whole
 * input's total, until the next piece starts a new input. */
LETTERRUNS_EXPORT uint32_t letterruns_scanner_total(const letterruns_scanner* scanner);

/* Frees a scanner; null is allowed. */
LETTERRUNS_EXPORT void letterruns_scanner_free(letterruns_scanner* scanner);

/* ---- 3. Feed and finish ------------------------------------------------------------------ */

/* Scans every chunk that the `size` bytes at `data` complete; a partial chunk waits in the
 * scanner. Needs letterruns_lines_bound(size) and letterruns_progress_bound(size). */
LETTERRUNS_EXPORT letterruns_status letterruns_scanner_feed(letterruns_scanner* scanner,
                                                            const void* data, size_t size,
                                                            letterruns_output* output);

/* Ends the input: scans the waiting partial chunk. The scanner then starts a new input.
 * Needs letterruns_lines_bound(0) and letterruns_progress_bound(0). */
LETTERRUNS_EXPORT letterruns_status letterruns_scanner_finish(letterruns_scanner* scanner,
                                                              letterruns_output* output);

/* ---- 4. Streaming ------------------------------------------------------------------------ */

/* Streaming, in the manner of zlib and zstd: input and output buffers with positions.
 *
 * The loop to copy (tests/library/consumer/fixed_consumer.c is it whole, with its errors):
 *
 *     letterruns_out_buffer out = {lines, sizeof lines, 0, progress, sizeof progress, 0};
 *     while ((got = read(0, input, sizeof input)) > 0) {
 *         letterruns_in_buffer in = {input, (size_t)got, 0};
 *         while (in.pos < in.size)
 *             if (letterruns_scanner_stream(scanner, &in, &out) ==
 *                 LETTERRUNS_ERROR_BUFFER_TOO_SMALL)
 *                 empty(&out);  (write lines[0..lines_pos), progress[0..progress_pos), pos = 0)
 *     }
 *     if (letterruns_scanner_stream_end(scanner, &out) == LETTERRUNS_ERROR_BUFFER_TOO_SMALL) {
 *         empty(&out);
 *         letterruns_scanner_stream_end(scanner, &out);
 *     }
 *     empty(&out);
 *
 * Since 1.1, as the buffers and room below. */
typedef struct letterruns_in_buffer {
    const void* data;
    size_t size;
    size_t pos; /* bytes consumed; the call moves it */
} letterruns_in_buffer;

typedef struct letterruns_out_buffer {
    unsigned char* lines; /* standard output's bytes go to lines[lines_pos..lines_size) */
    size_t lines_size;
    size_t lines_pos; /* bytes written; the call moves it */
    char* progress;   /* standard error's; null with size 0 drops progress lines */
    size_t progress_size;
    size_t progress_pos;
} letterruns_out_buffer;

/* The least free room that always lets a streaming call make progress: 576 bytes of lines and
 * 24 of progress (when progress is wanted). Larger buffers take more input a call. */
#define LETTERRUNS_STREAM_LINES_ROOM 576
#define LETTERRUNS_STREAM_PROGRESS_ROOM 24

/* Consumes input from in->pos as far as the free room of `out` allows, scanning every chunk
 * that it completes, and moves in->pos and the output positions. Chunks are scanned whole, so
 * with less free room than the least above some input may stay unconsumed: empty the output
 * (write it out, set the positions to 0) and call again. The bytes of a partial chunk at the
 * end of the input always go in and wait in the scanner. Returns LETTERRUNS_OK; or, having
 * changed nothing, LETTERRUNS_ERROR_BUFFER_TOO_SMALL when input is left and the free room is
 * below the least, LETTERRUNS_ERROR_TOO_LARGE when the input left and the bytes waiting in the
 * scanner (fewer than 511) together do not fit in size_t, or a pointer or position error.
 * Since 1.1. */
LETTERRUNS_EXPORT letterruns_status letterruns_scanner_stream(letterruns_scanner* scanner,
                                                              letterruns_in_buffer* in,
                                                              letterruns_out_buffer* out);

/* Ends the input as letterruns_scanner_finish does, writing at the output positions. Needs the
 * least free room above; with less it returns LETTERRUNS_ERROR_BUFFER_TOO_SMALL and changes
 * nothing. Since 1.1. */
LETTERRUNS_EXPORT letterruns_status letterruns_scanner_stream_end(letterruns_scanner* scanner,
                                                                  letterruns_out_buffer* out);

/* ---- 5. Offsets and counts --------------------------------------------------------------- */

/* Where the offsets streaming call puts each line's input offset. Since 1.2, as the room below. */
typedef struct letterruns_offsets_buffer {
    uint64_t* offsets; /* the offsets of the lines written go to offsets[pos..size) */
    size_t size;       /* entries, not bytes */
    size_t pos;        /* entries written; the call moves it */
} letterruns_offsets_buffer;

/* The least free room of offsets that always lets the offsets streaming call make progress: as
 * many lines as one chunk can give and 8 entries that the vector kernels may use as scratch, as
 * for the lines. */
#define LETTERRUNS_STREAM_OFFSETS_ROOM 111

/* As letterruns_scanner_stream, and writes each line's input offset to `offsets`, one entry per
 * line in the order of the lines: the offset of the line's first byte in the input, counted
 * from the scanner's start offset (0, or the offset given to letterruns_scanner_create_at), so
 * that the input's bytes there are the line without its newline (the last 54 bytes of a longer
 * run). A finished input's next one starts again from the start offset. Also needs the least
 * free room of offsets above; with less, or a null `offsets`, pointer or position, it refuses
 * as letterruns_scanner_stream does and changes nothing. Since 1.2. */
LETTERRUNS_EXPORT letterruns_status
letterruns_scanner_stream_offsets(letterruns_scanner* scanner, letterruns_in_buffer* in,
                                  letterruns_out_buffer* out, letterruns_offsets_buffer* offsets);

/* Ends the input as letterruns_scanner_stream_end does, with the offsets of its lines.
 * Since 1.2. */
LETTERRUNS_EXPORT letterruns_status letterruns_scanner_stream_end_offsets(
    letterruns_scanner* scanner, letterruns_out_buffer* out, letterruns_offsets_buffer* offsets);

/* What a scan would write, in bytes: standard output's and standard error's. Since 1.2. */
typedef struct letterruns_sizes {
    uint64_t lines;
    uint64_t progress;
} letterruns_sizes;

/* The sizes that letterruns_scan_part writes for the same arguments, found without writing them
 * and faster than scanning: the place to keep for a part's output. Refuses what that call
 * refuses, other than room; on an error both sizes are 0. Since 1.2. */
LETTERRUNS_EXPORT letterruns_status letterruns_count_part(uint64_t offset, const void* data,
                                                          size_t size, letterruns_sizes* sizes);

/* The sizes that letterruns_scanner_feed writes for the same piece, without writing them; the
 * scanner moves on as the feed would move it, so that an input read in pieces can be counted
 * and then scanned by another scanner. Since 1.2. */
LETTERRUNS_EXPORT letterruns_status letterruns_scanner_count(letterruns_scanner* scanner,
                                                             const void* data, size_t size,
                                                             letterruns_sizes* sizes);

/* The sizes that letterruns_scanner_finish writes, ending the input as it does. Since 1.2. */
LETTERRUNS_EXPORT letterruns_status letterruns_scanner_count_end(letterruns_scanner* scanner,
                                                                 letterruns_sizes* sizes);

/* ---- 6. Wide runs ------------------------------------------------------------------------ */

/* Wide runs: the text that Windows programs and their files keep as UTF-16LE. A wide
 * letter is a 16-bit little-endian code unit of 0x0041-0x005A, 0x0061-0x007A or 0x0080-0x00FF (a
 * letter byte, then 0x00); a wide run is 4 or more wide letters one after another, at even or at
 * odd input offsets. Each run gives its text, the code units' low bytes (Latin-1), as a line
 * "text\n", and the input offset of its first code unit; runs come in order of offset. There are
 * no chunks and no longest line: a run is given whole, however the input is cut. Every input
 * offset fits in 64 bits: a call that takes input refuses bytes whose offsets would pass
 * 2^64 - 1 with LETTERRUNS_ERROR_TOO_LARGE, changing nothing. These calls are a mode of the
 * library, not of the program. Since 1.3. */

/* Where the wide calls put the runs' text. */
typedef struct letterruns_text_buffer {
    unsigned char* text; /* the text goes to text[pos..size) */
    size_t size;
    size_t pos; /* bytes written; the call moves it */
} letterruns_text_buffer;

/* The room a whole input of `size` bytes needs for its wide runs: at most size / 2 + size / 8 + 1
 * bytes of text and size / 8 + 1 offsets. */
LETTERRUNS_EXPORT size_t letterruns_wide_text_bound(size_t size);
LETTERRUNS_EXPORT size_t letterruns_wide_offsets_bound(size_t size);

/* The wide runs of the `size` bytes at `data`, a whole input whose first byte lies at input
 * offset `offset` (any value): their text to `text` and their offsets, counted from `offset`,
 * to `offsets`, at the positions, which the call moves. Needs the bounds above free in each;
 * with less it returns LETTERRUNS_ERROR_BUFFER_TOO_SMALL and changes nothing. */
LETTERRUNS_EXPORT letterruns_status letterruns_wide_runs(uint64_t offset, const void* data,
                                                         size_t size, letterruns_text_buffer* text,
                                                         letterruns_offsets_buffer* offsets);

/* A streaming scanner of wide runs. */
typedef struct letterruns_wide_scanner letterruns_wide_scanner;

/* Creates one for an input whose first byte lies at input offset `offset` (any value); *scanner
 * is null on failure. */
LETTERRUNS_EXPORT letterruns_status
letterruns_wide_scanner_create(uint64_t offset, letterruns_wide_scanner** scanner);

/* The least free room that always lets a wide streaming call make progress: 128 bytes of text
 * and 16 offsets. Larger buffers take more input a call. */
#define LETTERRUNS_WIDE_TEXT_ROOM 128
#define LETTERRUNS_WIDE_OFFSETS_ROOM 16

/* Consumes input from in->pos as far as the free room allows and moves the positions. A run's
 * text goes out as its letters arrive, so a run longer than the rooms is handed out across calls
 * and the scanner's memory stays fixed: a run's offset and its first four letters once it has
 * four, then each letter, then the newline once the input shows the run has ended. The text
 * written may thus end inside a run, whose offset is already written; the next call goes on with
 * it. The scanner keeps at most three letters of a run that has fewer than four so far, and the
 * input's last byte. Returns LETTERRUNS_OK; or, having changed nothing,
 * LETTERRUNS_ERROR_BUFFER_TOO_SMALL when input is left and the free room is below the least,
 * LETTERRUNS_ERROR_TOO_LARGE when the input left would pass offset 2^64 - 1, or a pointer or
 * position error. */
LETTERRUNS_EXPORT letterruns_status letterruns_wide_stream(letterruns_wide_scanner* scanner,
                                                           letterruns_in_buffer* in,
                                                           letterruns_text_buffer* text,
                                                           letterruns_offsets_buffer* offsets);

/* Ends the input: writes the newline of a run that reaches the input's end. Needs one byte of
 * free text room; with none it returns LETTERRUNS_ERROR_BUFFER_TOO_SMALL and changes nothing.
 * The scanner then starts a new input at its offset. */
LETTERRUNS_EXPORT letterruns_status letterruns_wide_stream_end(letterruns_wide_scanner* scanner,
                                                               letterruns_text_buffer* text,
                                                               letterruns_offsets_buffer* offsets);

/* Frees a wide scanner; null is allowed. */
LETTERRUNS_EXPORT void letterruns_wide_scanner_free(letterruns_wide_scanner* scanner);

/* ---- 7. The library itself --------------------------------------------------------------- */

/* The scan kernel in use on this CPU ("avx512vbmi2", "avx2", "neon", "scalar", ...). */
LETTERRUNS_EXPORT const char* letterruns_kernel(void);

/* The kernel that finds the wide runs on this CPU, named as the scan kernels are: the scan
 * kernel's own where it has one ("avx512bw" for both AVX-512 kernels, "avx2", "simd128"), else
 * "scalar". Since 1.3. */
LETTERRUNS_EXPORT const char* letterruns_wide_kernel(void);

/* The library's version, "MAJOR.MINOR.PATCH". */
LETTERRUNS_EXPORT const char* letterruns_version(void);

/* A short English text for a status. */
LETTERRUNS_EXPORT const char* letterruns_status_message(letterruns_status status);

#ifdef __cplusplus
}
#endif

#endif
