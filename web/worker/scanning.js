// The first pass over a file: it counts the runs of each kind and marks how many come before
// every group of chunks, and copies no run anywhere; or, where the person chose a folder, it
// also writes the runs and progress lines to files there as it goes.

// Scans `file`; saves the results in the files of `save` ({lines, progress}, handles), if given.
async function scan(file, save) {
    const session = await new_session(read_size, {progress: Boolean(save)});
    const wasm = session.wasm;
    const [counts_place] = allocate(wasm, [4 * kind_count]);
    const groups = Math.ceil(file.size / group_size);
    // marks[k][g]: the runs of kind k before group g; marks[k][groups] is their count.
    const marks = Array.from({length: kind_count}, () => new Float64Array(groups + 1));
    const counts = new Array(kind_count).fill(0);
    const lines_sink = save && await sink_to(save.lines, "application/octet-stream");
    const progress_sink = save && await sink_to(save.progress, "text/plain");
    const started = performance.now();
    let reported = 0;  // the groups whose marks went with a report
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
    const group_done = (group) => {
        for (let k = 0; k < kind_count; ++k) marks[k][group + 1] = counts[k];
    };
    // The map is drawn from the marks as they come.
    let closed = 0;
    const report = reporter("progress", file.size, started, () => {
        const from = reported;
        reported = closed;
        return {counts, marks_from: from, marks: marks[0].slice(from, closed + 1)};
    });
    let {done, failure} = await walk_groups(session, file, use, (group) => {
        group_done(group);
        closed = group + 1;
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
