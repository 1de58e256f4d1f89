// The worker, off the page's thread. The page's results are a view of the file: a scan keeps
// only counts and marks (how many runs of each kind come before every group of chunks), and
// the runs a person looks at, searches or downloads are found again by scanning the groups
// that hold them, through the library's streaming call compiled to WebAssembly.
"use strict";

// The file is read in pieces of this size, into the next buffer while one is scanned.
const read_size = 4 << 20;
const read_buffers = 3;
// A mark every this many bytes: a whole number of chunks, so that runs never cross it, and
// few enough bytes to scan again in well under a millisecond to show a row.
const group_size = 511 * 256;
const staging_progress = 64 << 10;
const report_every_ms = 100;
// Writes to a file on disk go in blocks of this size: each write is a call to the browser.
const write_block = 4 << 20;
// The kinds of run a person can choose (module.cpp numbers them the same).
const kind_count = 3;
// In wasm32, letterruns_in_buffer is three 32-bit fields, letterruns_out_buffer six, and
// letterruns_offsets_buffer three.
const in_fields = 3;
const out_fields = 6;
const offsets_fields = 3;
const too_small = 3;  // LETTERRUNS_ERROR_BUFFER_TOO_SMALL

// Room for the lines of `size` input bytes: letterruns_lines_bound, with some to spare.
const lines_room = (size) => size + (size >> 8) + 4096;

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
// `offsets`. `take()` is awaited whenever all must be emptied.
async function new_session(input_size, {progress = false, offsets = false} = {}) {
    const wasm = await createLetterruns();
    const lines_size = lines_room(input_size);
    const progress_size = progress ? staging_progress : 0;
    // A line is at least 5 bytes; the call wants room for a chunk's lines and 8 more.
    const offset_entries = offsets ? Math.ceil(lines_size / 5) + 128 : 0;
    const [input, lines, progress_place, offsets_place, in_buffer, out_buffer, offsets_buffer,
           scanner_place] =
        allocate(wasm, [input_size, lines_size, Math.max(progress_size, 1),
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
        wasm, input, lines, progress: progress_place, offsets: offsets ? offsets_place : 0,
        // A new input whose first byte is at `offset` in the file, a multiple of 511.
        start(offset) {
            if (scanner) wasm._letterruns_scanner_free(scanner);
            check(wasm._letterruns_scanner_create_at(BigInt(offset), scanner_place));
            scanner = wasm.HEAPU32[scanner_place >> 2];
            wasm.HEAPU32.set([lines, lines_size, 0, progress_size ? progress_place : 0,
                              progress_size, 0], out);
            wasm.HEAPU32.set([offsets_place, offset_entries, 0], offsets_out);
        },
        lines_length: () => wasm.HEAPU32[out + 2],
        progress_length: () => wasm.HEAPU32[out + 5],
        // The offset of line `number` of those in `lines`.
        offset_of: (number) =>
            Number(new BigUint64Array(wasm.HEAPU8.buffer, offsets_place, offset_entries)[number]),
        empty() {
            wasm.HEAPU32[out + 2] = 0;
            wasm.HEAPU32[out + 5] = 0;
            wasm.HEAPU32[offsets_out + 2] = 0;
        },
        // Scans the `length` bytes at `input + from`.
        async stream(from, length, take) {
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

// Streams the whole of `file` through `session` (its input at least `read_size`), a group of
// chunks at a time: `use()` is awaited after each stretch with the session's output, which it
// must empty, and `group_done(g)` called once every chunk of group g has been scanned.
// Returns the bytes read and the failure that stopped the reading, if one did.
async function walk_groups(session, file, use, group_done, report) {
    session.start(0);
    let group = 0;
    const {done, failure} = await read_all(file, async (bytes, read) => {
        session.wasm.HEAPU8.set(bytes, session.input);
        const base = read - bytes.length;
        for (let from = 0; from < bytes.length;) {
            const border = (group + 1) * group_size;
            const to = Math.min(bytes.length, border - base);
            await session.stream(from, to - from, use);
            await use();
            from = to;
            if (base + to === border) group_done(group++);
        }
        if (report) report(read);
    });
    // What was read ends as the program's input would there.
    await session.end(use);
    await use();
    if (failure) return {done, failure};
    if (group * group_size < done) group_done(group++);  // the last group, partial
    return {done, failure: null};
}
