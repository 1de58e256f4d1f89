// The first pass over a file: it counts the runs of each kind and marks how many come before
// every span, and copies no run anywhere; or, where the person chose a folder, it also writes
// the runs and progress lines to files there as it goes.

// The scan's sessions, one with progress lines and one without, kept for the next file: a
// worker scans the files chosen one after another.
const scan_sessions = new Map();
async function scan_session(progress) {
    if (!scan_sessions.has(progress)) {
        const session = await new_session(read_size, {progress});
        [session.counts] = allocate(session.wasm, [4 * kind_count]);
        scan_sessions.set(progress, session);
    }
    return scan_sessions.get(progress);
}

// Scans `file`; saves the results in the files of `save` ({lines, progress}, handles), if given.
async function scan(file, save) {
    const session = await scan_session(Boolean(save));
    const wasm = session.wasm;
    const counts_place = session.counts;
    const spans = span_count(file.size);
    // marks[k][s]: the runs of kind k before span s; marks[k][spans] is their count.
    const marks = Array.from({length: kind_count}, () => new Float64Array(spans + 1));
    const counts = new Array(kind_count).fill(0);
    const lines_sink = save && await sink_to(save.lines, "application/octet-stream");
    const progress_sink = save && await sink_to(save.progress, "text/plain");
    const started = performance.now();
    let reported = 0;  // the spans whose marks went with a report
    const use = async () => {
        const length = session.lines_length();
        wasm._web_count_runs(session.lines, length, counts_place);
        const block = wasm.HEAPU32.subarray(counts_place >> 2, (counts_place >> 2) + kind_count);
        for (let k = 0; k < kind_count; ++k) counts[k] += block[k];
        if (save) {
            await lines_sink.put(wasm.HEAPU8.subarray(session.lines, session.lines + length));
            await progress_sink.put(wasm.HEAPU8.subarray(
                session.progress, session.progress + session.progress_length()));
        }
        session.empty();
    };
    // The map is drawn from the marks as they come.
    let closed = 0;
    const report = reporter("progress", file.size, started, () => {
        const from = reported;
        reported = closed;
        return {counts, marks_from: from, marks: marks[every_kind].slice(from, closed + 1)};
    });
    let {done, failure} = await walk_spans(session, file, use, (span) => {
        for (let k = 0; k < kind_count; ++k) marks[k][span + 1] = counts[k];
        closed = span + 1;
    }, report);
    if (!failure && done !== file.size) {
        failure = {reason: "changed", message: `${done} of ${file.size} bytes could be read`};
    }
    if (!failure) failure = await still_there(file);
    postMessage({
        kind: failure ? "failed" : "done", failure, done, total: file.size,
        seconds: (performance.now() - started) / 1000, counts, marks,
        lines: save && await lines_sink.end(), progress: save && await progress_sink.end(),
        kernel: wasm.UTF8ToString(wasm._letterruns_kernel()),
    });
}
