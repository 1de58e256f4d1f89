// The first pass over a file: it counts the runs of each kind and marks how many come before
// every span, and copies no run anywhere; or, where the person chose a folder, it also writes
// the runs and progress lines to files there as it goes.

// The scan's sessions, one with progress lines and one without, kept for the next file: a
// worker scans the files chosen one after another. Each reads the file for the program's
// lines and for wide runs at once.
const scan_sessions = new Map();
async function scan_session(progress) {
    if (!scan_sessions.has(progress)) {
        const session = await new_session(read_size, {progress, wide: true});
        [session.counts] = allocate(session.wasm, [4 * line_kinds]);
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
    // A wide run is counted in the span of its first byte once it ends, which may be spans
    // later; `cover` marks each span that holds a byte of one.
    const wide_marks = marks[wide_kind];
    const cover = new Uint8Array(spans);
    const follower = wide_follower(wasm, session.wide);
    const wide_run = (offset, from, to, letters, first, ended) => {
        if (!ended) return;
        const span = Math.floor(offset / span_size);
        ++wide_marks[span + 1];
        ++counts[wide_kind];
        cover.fill(1, span, Math.floor((offset + 2 * letters - 1) / span_size) + 1);
    };
    const lines_sink = save && await sink_to(save.lines, "application/octet-stream");
    const progress_sink = save && await sink_to(save.progress, "text/plain");
    const started = performance.now();
    let reported = 0;  // the spans whose marks went with a report
    const use = async () => {
        const length = session.lines_length();
        wasm._web_count_runs(session.lines, length, counts_place);
        const block = wasm.HEAPU32.subarray(counts_place >> 2, (counts_place >> 2) + line_kinds);
        for (let k = 0; k < line_kinds; ++k) counts[k] += block[k];
        follower.stretch(wide_run);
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
    let done;
    let failure;
    try {
        ({done, failure} = await walk_spans(session, file, use, (span) => {
            for (let k = 0; k < line_kinds; ++k) marks[k][span + 1] = counts[k];
            closed = span + 1;
        }, report));
    } finally {
        follower.free();
    }
    for (let span = 0; span < spans; ++span) wide_marks[span + 1] += wide_marks[span];
    if (!failure && done !== file.size) {
        failure = {reason: "changed", message: `${done} of ${file.size} bytes could be read`};
    }
    if (!failure) failure = await still_there(file);
    postMessage({
        kind: failure ? "failed" : "done", failure, done, total: file.size,
        seconds: (performance.now() - started) / 1000, counts, marks, cover,
        lines: save && await lines_sink.end(), progress: save && await progress_sink.end(),
        kernel: wasm.UTF8ToString(wasm._letterruns_kernel()),
    });
}
