// The scan, off the page's thread: the file is read in slices and fed to the letterruns
// scanner compiled to WebAssembly; lines and progress lines come back as byte blocks.
"use strict";

const slice_size = 4 << 20;
// letterruns_output in wasm32: six 32-bit fields.
const output_fields = 6;

async function scan(file) {
    const wasm = await createLetterruns();
    const lines_capacity = wasm._letterruns_lines_bound(slice_size);
    const progress_capacity = wasm._letterruns_progress_bound(slice_size);
    const input = wasm._malloc(slice_size);
    const lines = wasm._malloc(lines_capacity);
    const progress = wasm._malloc(progress_capacity);
    const output = wasm._malloc(output_fields * 4);
    const scanner_place = wasm._malloc(4);
    if (!input || !lines || !progress || !output || !scanner_place ||
        wasm._letterruns_scanner_create(scanner_place) !== 0) {
        throw new Error("not enough memory for the scanner");
    }
    const scanner = wasm.HEAPU32[scanner_place >> 2];
    const line_blocks = [];
    const progress_blocks = [];
    let line_count = 0;
    let preview_bytes = [];
    let preview_size = 0;
    const started = performance.now();

    // Runs one call into the output buffers and keeps what it wrote.
    const collect = (call) => {
        const fields = output >> 2;
        wasm.HEAPU32.set([lines, lines_capacity, 0, progress, progress_capacity, 0], fields);
        const status = call();
        if (status !== 0) {
            throw new Error(wasm.UTF8ToString(wasm._letterruns_status_message(status)));
        }
        const lines_length = wasm.HEAPU32[fields + 2];
        const progress_length = wasm.HEAPU32[fields + 5];
        if (lines_length > 0) {
            const block = wasm.HEAPU8.slice(lines, lines + lines_length);
            line_blocks.push(block);
            line_count += wasm._web_count_lines(lines, lines_length);
            if (preview_size < 16384) {
                const part = block.subarray(0, 16384 - preview_size);
                preview_bytes.push(part);
                preview_size += part.length;
            }
        }
        if (progress_length > 0) {
            progress_blocks.push(wasm.HEAPU8.slice(progress, progress + progress_length));
        }
    };

    // The file as a stream of blocks, each fed as it comes, in pieces of at most slice_size.
    let done = 0;
    let last_report = 0;
    const reader = file.stream().getReader();
    for (;;) {
        const {value, done: ended} = await reader.read();
        if (ended) break;
        for (let at = 0; at < value.length; at += slice_size) {
            const piece = value.subarray(at, Math.min(at + slice_size, value.length));
            wasm.HEAPU8.set(piece, input);
            collect(() => wasm._letterruns_scanner_feed(scanner, input, piece.length, output));
        }
        done += value.length;
        const now = performance.now();
        if (now - last_report > 50 || done === file.size) {
            last_report = now;
            postMessage({kind: "progress", done, total: file.size,
                         seconds: (now - started) / 1000, line_count});
        }
    }
    if (done !== file.size) {
        throw new Error(`the file gave ${done} bytes of ${file.size}`);
    }
    collect(() => wasm._letterruns_scanner_finish(scanner, output));
    wasm._letterruns_scanner_free(scanner);
    const seconds = (performance.now() - started) / 1000;
    postMessage({
        kind: "done", total: file.size, seconds, line_count,
        kernel: wasm.UTF8ToString(wasm._letterruns_kernel()),
        lines: new Blob(line_blocks, {type: "application/octet-stream"}),
        progress: new Blob(progress_blocks, {type: "text/plain"}),
        preview: new Blob(preview_bytes),
    });
}

onmessage = (event) => {
    scan(event.data.file).catch((error) => {
        postMessage({kind: "failed", message: String(error && error.message || error)});
    });
};
