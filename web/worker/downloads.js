// Downloads: the runs of a view, or the progress lines, found again in the file and written to
// the file the person chose, else into a Blob.

// The runs of `view`, one a line as the program writes them (each after its offset in decimal
// and a tab when `with_offsets` is set), or the progress lines when `what` is "progress",
// written to the file of `handle`, else into a Blob. The runs need only the spans that hold
// them; the progress lines need the whole file.
async function download(view, what, with_offsets, handle) {
    const progress = what === "progress";
    if (!progress) await picker_for(read_size);
    const session = progress ? await new_session(read_size, {progress: true}) : picker.session;
    const wasm = session.wasm;
    const every = view.kind === every_kind && view.needle.length === 0 && !with_offsets;
    const sink = await sink_to(handle, progress ? "text/plain" : "application/octet-stream");
    const report = reporter("saving", view.file.size, performance.now());
    const ranges = progress ? undefined : spans_with_runs(view.file.size, view.marks);
    const {failure} = await walk_spans(session, view.file, async () => {
        if (progress) {
            await sink.put(wasm.HEAPU8.subarray(session.progress,
                                                session.progress + session.progress_length()));
        } else if (every) {
            await sink.put(wasm.HEAPU8.subarray(session.lines,
                                                session.lines + session.lines_length()));
        } else {
            pick(view, true, with_offsets);
            await sink.put(wasm.HEAPU8.subarray(picker.out,
                                                picker.out + wasm.HEAPU32[picker.out_size >> 2]));
        }
        session.empty();
    }, () => {}, report, ranges);
    const whole = await sink.end();
    postMessage({kind: failure ? "save-failed" : "saved", failure,
                 blob: handle ? null : whole, size: whole.size});
}
