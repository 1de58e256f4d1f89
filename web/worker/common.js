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

