// The scan, off the page's thread. The file is read with a BYOB reader into one buffer, used
// again and again, each read filled before it is scanned; the scanner compiled to WebAssembly
// streams it into a staging area in its own memory, and each time that fills, its bytes go
// straight into a Blob part (the one copy out) and their lines are counted there. Nothing is
// put together at the end: the results are Blobs of those parts.
"use strict";

const read_size = 4 << 20;
// Each Blob part costs the browser a hand-over to its blob store: with parts of 32 MiB, not 4,
// handing over 205 MiB of lines took 1.1 to 1.3 s here instead of 2.95 s.
const staging_lines = 32 << 20;
const staging_progress = 64 << 10;
const preview_size = 16384;
const report_every_ms = 100;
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

async function scan(file) {
    const wasm = await createLetterruns();
    const input = wasm._malloc(read_size);
    const lines = wasm._malloc(staging_lines);
    const progress = wasm._malloc(staging_progress);
    const in_buffer = wasm._malloc(in_fields * 4);
    const out_buffer = wasm._malloc(out_fields * 4);
    const scanner_place = wasm._malloc(4);
    if (!input || !lines || !progress || !in_buffer || !out_buffer || !scanner_place ||
        wasm._letterruns_scanner_create(scanner_place) !== 0) {
        throw new Error("there is not enough memory for the scanner");
    }
    const scanner = wasm.HEAPU32[scanner_place >> 2];
    wasm.HEAPU32.set([lines, staging_lines, 0, progress, staging_progress, 0], out_buffer >> 2);
    const line_parts = [];
    const progress_parts = [];
    const preview_parts = [];
    let previewed = 0;
    let line_count = 0;
    const started = performance.now();

    // The staging area's bytes into Blob parts; the area starts over.
    const empty_staging = () => {
        const fields = out_buffer >> 2;
        const lines_length = wasm.HEAPU32[fields + 2];
        const progress_length = wasm.HEAPU32[fields + 5];
        if (lines_length > 0) {
            const block = wasm.HEAPU8.subarray(lines, lines + lines_length);
            line_parts.push(new Blob([block]));
            line_count += wasm._web_count_lines(lines, lines_length);
            if (previewed < preview_size) {
                const part = block.slice(0, preview_size - previewed);
                preview_parts.push(part);
                previewed += part.length;
            }
        }
        if (progress_length > 0) {
            progress_parts.push(new Blob([wasm.HEAPU8.subarray(progress, progress + progress_length)]));
        }
        wasm.HEAPU32[fields + 2] = 0;
        wasm.HEAPU32[fields + 5] = 0;
    };
    const check = (status) => {
        if (status !== 0) {
            throw new Error(wasm.UTF8ToString(wasm._letterruns_status_message(status)));
        }
    };
    // Scans `count` bytes at `input`, emptying the staging area as often as it fills.
    const stream = (count) => {
        wasm.HEAPU32.set([input, count, 0], in_buffer >> 2);
        while (wasm.HEAPU32[(in_buffer >> 2) + 2] < count) {
            const status = wasm._letterruns_scanner_stream(scanner, in_buffer, out_buffer);
            if (status === too_small) empty_staging();
            else check(status);
        }
    };
    // Ends the input, as the program does at the end of what it could read.
    const finish = () => {
        let status = wasm._letterruns_scanner_stream_end(scanner, out_buffer);
        if (status === too_small) {
            empty_staging();
            status = wasm._letterruns_scanner_stream_end(scanner, out_buffer);
        }
        check(status);
        empty_staging();
        wasm._letterruns_scanner_free(scanner);
    };
    const results = (done) => ({
        done, total: file.size, seconds: (performance.now() - started) / 1000, line_count,
        lines: new Blob(line_parts, {type: "application/octet-stream"}),
        progress: new Blob(progress_parts, {type: "text/plain"}),
        preview: new Blob(preview_parts),
    });

    let done = 0;
    let last_report = 0;
    let buffer = new ArrayBuffer(read_size);
    let failure = null;
    try {
        const reader = file.stream().getReader({mode: "byob"});
        for (let ended = false; !ended;) {
            let filled = 0;
            while (filled < read_size) {
                const {value, done: at_end} =
                    await reader.read(new Uint8Array(buffer, filled, read_size - filled));
                if (value) buffer = value.buffer;  // the same memory, handed back
                if (at_end) {
                    ended = true;
                    break;
                }
                filled += value.byteLength;
            }
            wasm.HEAPU8.set(new Uint8Array(buffer, 0, filled), input);
            stream(filled);
            done += filled;
            const now = performance.now();
            if (now - last_report > report_every_ms) {
                last_report = now;
                postMessage({kind: "progress", done, total: file.size,
                             seconds: (now - started) / 1000, line_count});
            }
        }
        if (done !== file.size) {
            failure = `the file changed while it was read: it had ${file.size.toLocaleString()} ` +
                      `bytes when it was chosen, and ${done.toLocaleString()} could be read`;
        }
    } catch (error) {
        failure = read_failure(error);
    }
    finish();
    const kernel = wasm.UTF8ToString(wasm._letterruns_kernel());
    if (failure) {
        postMessage({kind: "failed", message: failure, ...results(done), kernel});
    } else {
        postMessage({kind: "done", ...results(done), kernel});
    }
}

onmessage = (event) => {
    scan(event.data.file).catch((error) => {
        postMessage({kind: "failed", message: String(error && error.message || error)});
    });
};
