// The worker, off the page's thread: scans a file, or searches the lines of a scan.
//
// A scan reads the file in a reader worker of its own, with a BYOB reader into a few buffers,
// used again and again, each filled before it is scanned; the scanner compiled to WebAssembly
// streams it into a staging area in its own memory, and each time that fills, its bytes go
// straight into a Blob part (the one copy out), their lines counted and marked there.
// Nothing is put together at the end: the results are Blobs of those parts. Or, where the
// person chose a folder to save them in, the parts are written to files there as the scan
// goes, and the results are those files. A search reads the lines the same way and stages
// the lines that match.
"use strict";

const read_size = 4 << 20;
// The file is read into the next buffer while one is scanned.
const read_buffers = 3;
// Each Blob part costs the browser a hand-over to its blob store: with parts of 32 MiB, not 4,
// handing over 205 MiB of lines took 1.1 to 1.3 s here instead of 2.95 s.
const staging_lines = 32 << 20;
const staging_progress = 64 << 10;
const report_every_ms = 100;
// Every this many lines the page keeps where the line starts, to find any line by reading
// at most this many from the mark before it.
const mark_every = 256;
// The shortest line: four letters and its newline.
const shortest_line = 5;
// The longest line: 54 letters and its newline.
const longest_line = 55;
// In wasm32, letterruns_in_buffer is three 32-bit fields and letterruns_out_buffer six.
const in_fields = 3;
const out_fields = 6;
const too_small = 3;  // LETTERRUNS_ERROR_BUFFER_TOO_SMALL

// Why a read failed, in words for a person; the browser's own ("network error") misleads.
function read_failure(error) {
    const name = error && error.name;
    if (name === "NotReadableError" || name === "NotFoundError" || name === "NetworkError" ||
        /network error/i.test(String(error && error.message))) {
        return "the file could no longer be read: it was changed, moved or deleted after it " +
               "was chosen";
    }
    return String(error && error.message || error);
}

function allocate(wasm, sizes) {
    const places = sizes.map((size) => wasm._malloc(size));
    if (places.some((place) => !place)) {
        throw new Error("there is not enough memory for the scanner");
    }
    return places;
}

// Where results go: Blob parts (`put` copies), or the file of `handle`, written as they come
// (wait for `put` before the bytes change). `end` gives the whole, as a Blob or a File.
async function sink_to(handle, type) {
    if (!handle) {
        const parts = [];
        return {put: (bytes) => parts.push(new Blob([bytes])), end: () => new Blob(parts, {type})};
    }
    const writable = await handle.createWritable();
    return {
        put: (bytes) => writable.write(bytes).catch((error) => {
            throw new Error(`the results could not be saved: ${error.message || error}`);
        }),
        end: async () => {
            await writable.close();
            return handle.getFile();
        },
    };
}

// Lines staged in the module's memory, at most `most` bytes at a time, handed to `sink`:
// counted, and marked every `mark_every` lines (their offsets in the whole, in `marks`).
function line_collector(wasm, most, sink) {
    const [marks_place, marked_place] =
        allocate(wasm, [4 * (Math.ceil(most / shortest_line / mark_every) + 1), 4]);
    const collector = {marks: [], count: 0, size: 0};
    collector.take = async (place, length) => {
        if (length === 0) return;
        await sink.put(wasm.HEAPU8.subarray(place, place + length));
        const lines = wasm._web_mark_lines(place, length, collector.count % mark_every,
                                           mark_every, marks_place, marked_place);
        const marked = wasm.HEAPU32[marked_place >> 2];
        for (const mark of wasm.HEAPU32.subarray(marks_place >> 2, (marks_place >> 2) + marked)) {
            collector.marks.push(collector.size + mark);
        }
        collector.count += lines;
        collector.size += length;
    };
    return collector;
}

// The reader, a worker of its own so that the file is read while the last piece is scanned:
// it fills the buffers it is given, each in turn, and hands each over filled; the scan hands
// it back when done with it. Messages: {buffer, filled} for a piece, {ended: true} at the
// end, {failure} when a read failed (the buffer it was filling is lost with it).
function reader_main() {
    const free = [];
    let waiting_for_buffer = null;
    const next_buffer = () => free.length ? Promise.resolve(free.shift()) :
        new Promise((take) => { waiting_for_buffer = take; });
    const read = async (file) => {
        const reader = file.stream().getReader({mode: "byob"});
        for (;;) {
            let buffer = await next_buffer();
            const size = buffer.byteLength;
            let filled = 0;
            let ended = false;
            try {
                while (filled < size && !ended) {
                    const {value, done} =
                        await reader.read(new Uint8Array(buffer, filled, size - filled));
                    if (value) buffer = value.buffer;  // the same memory, handed back
                    ended = done;
                    if (!done) filled += value.byteLength;
                }
            } catch (error) {
                postMessage({failure: {name: error && error.name,
                                       message: String(error && error.message || error)}});
                return;
            }
            if (filled > 0) postMessage({buffer, filled}, [buffer]);
            if (ended) {
                postMessage({ended: true});
                return;
            }
        }
    };
    onmessage = (event) => {
        const {file, buffers} = event.data;
        for (const buffer of buffers) {
            if (waiting_for_buffer) {
                waiting_for_buffer(buffer);
                waiting_for_buffer = null;
            } else {
                free.push(buffer);
            }
        }
        if (file) read(file);
    };
}

// Reads `file` (a File or Blob) with the reader in `read_buffers` buffers, used again and
// again, awaiting `use(bytes, read)` with each filled piece in turn and the bytes read with
// it; returns the bytes read and why reading stopped early, if it did.
async function read_all(file, use) {
    const source = `(${reader_main.toString()})();`;
    const url = URL.createObjectURL(new Blob([source], {type: "text/javascript"}));
    const reader = new Worker(url);
    URL.revokeObjectURL(url);
    const arrived = [];
    let wake = null;
    reader.onmessage = (event) => {
        arrived.push(event.data);
        if (wake) wake();
    };
    reader.onerror = (event) => {
        arrived.push({failure: {message: event.message || "the reader stopped"}});
        if (wake) wake();
    };
    const buffers = Array.from({length: read_buffers}, () => new ArrayBuffer(read_size));
    reader.postMessage({file, buffers}, buffers);
    let done = 0;
    try {
        for (;;) {
            while (arrived.length === 0) await new Promise((woken) => { wake = woken; });
            wake = null;
            const piece = arrived.shift();
            if (piece.ended) return {done, failure: null};
            if (piece.failure) return {done, failure: read_failure(piece.failure)};
            await use(new Uint8Array(piece.buffer, 0, piece.filled), done + piece.filled);
            done += piece.filled;
            reader.postMessage({buffers: [piece.buffer]}, [piece.buffer]);
        }
    } finally {
        reader.terminate();
    }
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

// Scans `file`; the results are saved in the files of `save` ({lines, progress}, handles),
// if given.
async function scan(file, save) {
    const wasm = await createLetterruns();
    const [input, lines, progress, in_buffer, out_buffer, scanner_place] =
        allocate(wasm, [read_size, staging_lines, staging_progress, in_fields * 4,
                        out_fields * 4, 4]);
    if (wasm._letterruns_scanner_create(scanner_place) !== 0) {
        throw new Error("there is not enough memory for the scanner");
    }
    const scanner = wasm.HEAPU32[scanner_place >> 2];
    wasm.HEAPU32.set([lines, staging_lines, 0, progress, staging_progress, 0], out_buffer >> 2);
    const lines_sink = await sink_to(save && save.lines, "application/octet-stream");
    const progress_sink = await sink_to(save && save.progress, "text/plain");
    const collected = line_collector(wasm, staging_lines, lines_sink);
    const started = performance.now();

    // The staging area's bytes to the results; the area starts over.
    const empty_staging = async () => {
        const fields = out_buffer >> 2;
        const progress_length = wasm.HEAPU32[fields + 5];
        await collected.take(lines, wasm.HEAPU32[fields + 2]);
        if (progress_length > 0) {
            await progress_sink.put(wasm.HEAPU8.subarray(progress, progress + progress_length));
        }
        wasm.HEAPU32[fields + 2] = 0;
        wasm.HEAPU32[fields + 5] = 0;
    };
    const check = (status) => {
        if (status !== 0) {
            throw new Error(wasm.UTF8ToString(wasm._letterruns_status_message(status)));
        }
    };
    const report = reporter("progress", file.size, started, () => ({line_count: collected.count}));
    let {done, failure} = await read_all(file, async (bytes, read) => {
        // Scans the piece, emptying the staging area as often as it fills.
        wasm.HEAPU8.set(bytes, input);
        wasm.HEAPU32.set([input, bytes.length, 0], in_buffer >> 2);
        while (wasm.HEAPU32[(in_buffer >> 2) + 2] < bytes.length) {
            const status = wasm._letterruns_scanner_stream(scanner, in_buffer, out_buffer);
            if (status === too_small) await empty_staging();
            else check(status);
        }
        report(read);
    });
    if (!failure && done !== file.size) {
        failure = `the file changed while it was read: it had ${file.size.toLocaleString()} ` +
                  `bytes when it was chosen, and ${done.toLocaleString()} could be read`;
    }
    // Ends the input, as the program does at the end of what it could read.
    let status = wasm._letterruns_scanner_stream_end(scanner, out_buffer);
    if (status === too_small) {
        await empty_staging();
        status = wasm._letterruns_scanner_stream_end(scanner, out_buffer);
    }
    check(status);
    await empty_staging();
    wasm._letterruns_scanner_free(scanner);
    postMessage({
        kind: failure ? "failed" : "done", message: failure, done, total: file.size,
        seconds: (performance.now() - started) / 1000, line_count: collected.count,
        lines: await lines_sink.end(), marks: collected.marks, mark_every,
        progress: await progress_sink.end(),
        kernel: wasm.UTF8ToString(wasm._letterruns_kernel()),
    });
}

// The lines of `lines` (a Blob or File of whole lines) that hold `needle` (bytes, already
// folded to lower case when `fold` is set); saved in the file of `save` (a handle), if given.
async function search(lines, needle, fold, save) {
    const wasm = await createLetterruns();
    const carry_room = longest_line;
    const found_room = staging_lines + carry_room + read_size;
    const [input, found, needle_place, found_size] =
        allocate(wasm, [carry_room + read_size, found_room, Math.max(needle.length, 1), 4]);
    wasm.HEAPU8.set(needle, needle_place);
    const matches = await sink_to(save, "application/octet-stream");
    const collected = line_collector(wasm, found_room, matches);
    const report = reporter("searching", lines.size, performance.now());
    let carried = 0;
    let staged = 0;
    const {failure} = await read_all(lines, async (bytes, read) => {
        // A line cut by the end of the piece waits for the next.
        wasm.HEAPU8.set(bytes, input + carried);
        const filled = carried + bytes.length;
        const whole = wasm.HEAPU8.subarray(input, input + filled).lastIndexOf(10) + 1;
        if (whole > 0) {
            wasm._web_find_lines(input, whole, needle_place, needle.length, fold ? 1 : 0,
                                 found + staged, found_size);
            staged += wasm.HEAPU32[found_size >> 2];
            if (staged >= staging_lines) {
                await collected.take(found, staged);
                staged = 0;
            }
        }
        carried = filled - whole;
        if (carried > carry_room) throw new Error("the runs to search are not whole lines");
        wasm.HEAPU8.copyWithin(input, input + whole, input + filled);
        report(read);
    });
    await collected.take(found, staged);
    postMessage({kind: failure ? "search-failed" : "found", message: failure,
                 count: collected.count, matches: await matches.end(), marks: collected.marks,
                 mark_every});
}

onmessage = (event) => {
    const {file, save, lines, needle, fold} = event.data;
    const work = file ? scan(file, save) : search(lines, needle, fold, save);
    work.catch((error) => {
        postMessage({kind: file ? "failed" : "search-failed",
                     message: String(error && error.message || error)});
    });
};
