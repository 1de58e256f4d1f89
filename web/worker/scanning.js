// The scan of a file: its runs and progress lines, kept in Blobs or saved in files.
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

