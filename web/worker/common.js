// The worker, off the page's thread. The page's results are a view of the file: a scan keeps
// only counts and marks (how many runs of each kind come before every span), and the runs a
// person looks at, searches or downloads are found again by scanning the spans that hold
// them, through the library's streaming call compiled to WebAssembly.
"use strict";

// The file is read in pieces of this size.
const read_size = 4 << 20;
const staging_progress = 64 << 10;
const report_every_ms = 100;
// Writes to a file on disk go in blocks of this size: each write is a call to the browser.
const write_block = 4 << 20;
// In wasm32, letterruns_in_buffer is three 32-bit fields, letterruns_out_buffer six,
// letterruns_offsets_buffer three and letterruns_text_buffer three.
const in_fields = 3;
const out_fields = 6;
const offsets_fields = 3;
const text_fields = 3;
const too_small = 3;  // LETTERRUNS_ERROR_BUFFER_TOO_SMALL
// The least free room of a wide streaming call (LETTERRUNS_WIDE_TEXT_ROOM and _OFFSETS_ROOM).
const wide_text_room = 128;
const wide_offsets_room = 16;
// A stretch of at least this many bytes is looked through for a zero byte before the wide
// scanner reads it: the look costs far less than the scan.
const zero_free_least = 4096;

// Room for the lines of `size` input bytes: letterruns_lines_bound, with some to spare.
const lines_room = (size) => size + (size >> 8) + 4096;

// One instance of the module a worker, made when first needed: a worker that stays for the
// next file or the next rows does not compile it again.
let module_made = null;
const module_once = () => module_made || (module_made = createLetterruns());

function allocate(wasm, sizes) {
    const places = sizes.map((size) => wasm._malloc(size));
    if (places.some((place) => !place)) {
        throw new Error("there is not enough memory for the scanner");
    }
    return places;
}

// The library's streaming scanner with its buffers in the module's memory: `input` holds up to
// `input_size` bytes to scan, the lines go to `lines`, the progress lines (when `progress` is
// set) to their own area, and each line's offset in the file (when `offsets` is set) to
// `offsets`. With `wide` set, the library's wide scanner reads the same input too, into
// `session.wide`; with `lines` unset, only it does. `take()` is awaited whenever all must be
// emptied.
async function new_session(input_size, {progress = false, offsets = false, wide = false,
                                        lines: narrow = true} = {}) {
    const wasm = await module_once();
    const lines_size = narrow ? lines_room(input_size) : 0;
    const progress_size = progress ? staging_progress : 0;
    // A line is at least 5 bytes; the call wants room for a chunk's lines and 8 more.
    const offset_entries = offsets ? Math.ceil(lines_size / 5) + 128 : 0;
    const [input, lines, progress_place, offsets_place, in_buffer, out_buffer, offsets_buffer,
           scanner_place] =
        allocate(wasm, [input_size, Math.max(lines_size, 1), Math.max(progress_size, 1),
                        Math.max(8 * offset_entries, 8), in_fields * 4, out_fields * 4,
                        offsets_fields * 4, 4]);
    const out = out_buffer >> 2;
    const offsets_out = offsets_buffer >> 2;
    let scanner = 0;
    const check = (status) => {
        if (status !== 0) {
            throw new Error(wasm.UTF8ToString(wasm._letterruns_status_message(status)));
        }
    };
    const session = {
        wasm, input, input_size, lines, progress: progress_place,
        offsets: offsets ? offsets_place : 0, wide: wide ? wide_scanner(wasm, input, check) : null,
        // A new input whose first byte is at `offset` in the file, a multiple of chunk_size
        // unless only the wide scanner reads.
        start(offset) {
            if (session.wide) session.wide.start(offset);
            if (!narrow) return;
            if (scanner) wasm._letterruns_scanner_free(scanner);
            check(wasm._letterruns_scanner_create_at(BigInt(offset), scanner_place));
            scanner = wasm.HEAPU32[scanner_place >> 2];
            wasm.HEAPU32.set([lines, lines_size, 0, progress_size ? progress_place : 0,
                              progress_size, 0], out);
            wasm.HEAPU32.set([offsets_place, offset_entries, 0], offsets_out);
        },
        lines_length: () => narrow ? wasm.HEAPU32[out + 2] : 0,
        progress_length: () => narrow ? wasm.HEAPU32[out + 5] : 0,
        // The offset of line `number` of those in `lines`.
        offset_of: (number) =>
            Number(new BigUint64Array(wasm.HEAPU8.buffer, offsets_place, offset_entries)[number]),
        empty() {
            if (session.wide) session.wide.empty();
            if (!narrow) return;
            wasm.HEAPU32[out + 2] = 0;
            wasm.HEAPU32[out + 5] = 0;
            wasm.HEAPU32[offsets_out + 2] = 0;
        },
        // Scans the `length` bytes at `input + from`.
        async stream(from, length, take) {
            if (session.wide) await session.wide.stream(from, length, take);
            if (!narrow) return;
            wasm.HEAPU32.set([input + from, length, 0], in_buffer >> 2);
            while (wasm.HEAPU32[(in_buffer >> 2) + 2] < length) {
                const status = offsets ?
                    wasm._letterruns_scanner_stream_offsets(scanner, in_buffer, out_buffer,
                                                            offsets_buffer) :
                    wasm._letterruns_scanner_stream(scanner, in_buffer, out_buffer);
                if (status === too_small) await take();
                else check(status);
            }
        },
        // Ends the input, as the program does at the end of what it read.
        async end(take) {
            if (session.wide) await session.wide.end(take);
            if (!narrow) return;
            const end = () => offsets ?
                wasm._letterruns_scanner_stream_end_offsets(scanner, out_buffer, offsets_buffer) :
                wasm._letterruns_scanner_stream_end(scanner, out_buffer);
            let status = end();
            if (status === too_small) {
                await take();
                status = end();
            }
            check(status);
        },
    };
    return session;
}

// The most input a wide scanner is given in one call: a span (walk_spans gives one at a time),
// or a span with the two bytes before it and a row's letters after it (rows.js).
const wide_stretch = span_size + 2 + 2 * (longest_shown + 1);

// The library's wide scanner over the bytes at `input`: each run's text as a line to `text`,
// its offset to `offsets`, with room for the runs of `wide_stretch` bytes, so that a span's
// runs never wait for room.
function wide_scanner(wasm, input, check) {
    const text_size = wasm._letterruns_wide_text_bound(wide_stretch) + wide_text_room;
    const offset_entries = Math.ceil(wide_stretch / 8) + wide_offsets_room;
    // Where a wide follower (wide.js) puts each run's end and whether it holds a needle: a
    // stretch ends at most one run for each 5 bytes of text and one more.
    const run_ends = Math.ceil(text_size / 5) + 2;
    const [text, offsets, ends, held, in_buffer, text_buffer, offsets_buffer, scanner_place] =
        allocate(wasm, [text_size, 8 * offset_entries, 4 * run_ends, run_ends, in_fields * 4,
                        text_fields * 4, offsets_fields * 4, 4]);
    let scanner = 0;
    let next = 0;  // the file offset of the next byte to come
    const create = (offset) => {
        if (scanner) wasm._letterruns_wide_scanner_free(scanner);
        check(wasm._letterruns_wide_scanner_create(BigInt(offset), scanner_place));
        scanner = wasm.HEAPU32[scanner_place >> 2];
        next = offset;
    };
    const wide = {
        text, offsets, text_size, ends, held,
        start(offset) {
            create(offset);
            wide.empty();
        },
        text_length: () => wasm.HEAPU32[(text_buffer >> 2) + 2],
        offsets_length: () => wasm.HEAPU32[(offsets_buffer >> 2) + 2],
        // The offsets of the runs written, from the first.
        offsets_written: () =>
            new BigUint64Array(wasm.HEAPU8.buffer, offsets, wide.offsets_length()),
        empty() {
            wasm.HEAPU32.set([text, text_size, 0], text_buffer >> 2);
            wasm.HEAPU32.set([offsets, offset_entries, 0], offsets_buffer >> 2);
        },
        async stream(from, length, take) {
            // Most text holds no zero byte, and so no wide letter: but for one its last byte
            // may start with the byte after it. There the run under way ends, and the
            // scanner is given only that last byte.
            if (length >= zero_free_least &&
                wasm.HEAPU8.subarray(input + from, input + from + length).indexOf(0) === -1) {
                await wide.end(take);
                create(next + length - 1);
                from += length - 1;
                length = 1;
            }
            wasm.HEAPU32.set([input + from, length, 0], in_buffer >> 2);
            while (wasm.HEAPU32[(in_buffer >> 2) + 2] < length) {
                const status = wasm._letterruns_wide_stream(scanner, in_buffer, text_buffer,
                                                            offsets_buffer);
                if (status === too_small) await take();
                else check(status);
            }
            next += length;
        },
        async end(take) {
            let status = wasm._letterruns_wide_stream_end(scanner, text_buffer, offsets_buffer);
            if (status === too_small) {
                await take();
                status = wasm._letterruns_wide_stream_end(scanner, text_buffer, offsets_buffer);
            }
            check(status);
        },
    };
    return wide;
}

// Where bytes go: Blob parts, or the file of `handle`, written in blocks of `write_block`.
// `put` copies what it is given; `end` gives the whole, as a Blob or a File.
async function sink_to(handle, type) {
    if (!handle) {
        const parts = [];
        return {put: (bytes) => parts.push(new Blob([bytes])), end: () => new Blob(parts, {type})};
    }
    const writable = await handle.createWritable();
    const block = new Uint8Array(write_block);
    let filled = 0;
    const write = async (bytes) => {
        try {
            await writable.write(bytes);
        } catch (error) {
            throw new Error(`the results could not be saved: ${error.message || error}`);
        }
    };
    return {
        async put(bytes) {
            if (filled + bytes.length > block.length) {
                await write(block.subarray(0, filled));
                filled = 0;
            }
            if (bytes.length > block.length) {
                await write(bytes.slice());
            } else {
                block.set(bytes, filled);
                filled += bytes.length;
            }
        },
        async end() {
            await write(block.subarray(0, filled));
            await writable.close();
            return handle.getFile();
        },
    };
}

// Reports `done` bytes of `total` at most every `report_every_ms`.
function reporter(kind, total, started, extra = () => ({})) {
    let last = 0;
    return (done) => {
        const now = performance.now();
        if (now - last <= report_every_ms) return;
        last = now;
        postMessage({kind, done, total, seconds: (now - started) / 1000, ...extra()});
    };
}

// The spans to read of a file of `size` bytes whose marks are `marks` (the runs before each
// span and their count after the last): [first, end) ranges of span numbers, each span that
// holds a run in one of them. Spans with none are left out unless fewer than `least_gap`
// part two ranges: reading them costs less than a read of its own. For wide runs, `cover`
// says which spans hold a byte of one, since a run's text may go on past its own span.
const least_gap = 8;
function spans_with_runs(size, marks, cover = null) {
    const ranges = [];
    const spans = span_count(size);
    for (let span = 0; span < spans; ++span) {
        if (cover ? !cover[span] : marks[span + 1] === marks[span]) continue;
        const last = ranges[ranges.length - 1];
        if (last && span - last[1] < least_gap) last[1] = span + 1;
        else ranges.push([span, span + 1]);
    }
    return ranges;
}

// Streams `file` through `session` (its input at least `read_size`), a span at a time, in the
// `ranges` of span numbers given (the whole file by default): `use()` is awaited after each
// stretch with the session's output, which it must empty, and `span_done(s)` called once every
// chunk of span s has been scanned. Returns the bytes read and the failure that stopped the
// reading, if one did.
async function walk_spans(session, file, use, span_done, report,
                          ranges = [[0, span_count(file.size)]]) {
    let done = 0;
    for (const [first, end] of ranges) {
        const from = first * span_size;
        const to = Math.min(end * span_size, file.size);
        session.start(from);
        let span = first;
        const part = from === 0 && to === file.size ? file : file.slice(from, to);
        const got = await read_all(part, async (bytes, read) => {
            session.wasm.HEAPU8.set(bytes, session.input);
            const base = from + read - bytes.length;
            for (let at = 0; at < bytes.length;) {
                const border = (span + 1) * span_size;
                const stop = Math.min(bytes.length, border - base);
                await session.stream(at, stop - at, use);
                await use();
                at = stop;
                if (base + stop === border) span_done(span++);
            }
            if (report) report(done + read);
        });
        done += got.done;
        // What was read ends as the program's input would there. A range ends where no wide
        // run goes on, so a wide run that reaches its end ends there.
        if (got.failure || to === file.size) {
            await session.end(use);
            await use();
        } else if (session.wide) {
            await session.wide.end(use);
            await use();
        }
        if (got.failure) return {done, failure: got.failure};
        if (span * span_size < from + got.done) span_done(span++);  // the last span, partial
    }
    return {done, failure: null};
}
