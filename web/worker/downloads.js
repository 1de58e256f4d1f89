// Downloads: the runs of a view, or the progress lines, found again in the file and written to
// the file the person chose, else into a Blob.

// The runs of `view`, one a line as the program writes them (each after its offset in decimal
// and a tab when `with_offsets` is set), or the progress lines when `what` is "progress",
// written to the file of `handle`, else into a Blob. The runs need only the spans that hold
// them; the progress lines need the whole file.
async function download(view, what, with_offsets, handle) {
    const progress = what === "progress";
    if (!progress && view.kind === wide_kind) return wide_download(view, with_offsets, handle);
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

// A search's matching wide run is kept until its end shows whether it holds the needle, up to
// this many letters; a longer one is read again from the file once it has ended.
const wide_kept = 1 << 20;
const tab = 9;
const newline = 10;

// The same for wide runs: each run's text a line, after its offset and a tab when
// `with_offsets` is set. Only the spans that hold a byte of a wide run are read.
async function wide_download(view, with_offsets, handle) {
    const session = await wide_picker_for(read_size);
    const {wasm, wide} = session;
    const file = view.file;
    const search = view.needle.length > 0;
    const sink = await sink_to(handle, "application/octet-stream");
    const report = reporter("saving", file.size, performance.now());
    const encoder = new TextEncoder();
    // The lines of a stretch are put together here: its text and a run kept from the stretches
    // before, with an offset and a tab for each run.
    const out = new Uint8Array((search ? wide_kept : 0) + wide.text_size +
                               21 * Math.ceil(wide.text_size / 5));
    let filled = 0;
    const add = (bytes) => {
        out.set(bytes, filled);
        filled += bytes.length;
    };
    const add_offset = (offset) => {
        if (!with_offsets) return;
        filled += encoder.encodeInto(String(offset), out.subarray(filled)).written;
        out[filled++] = tab;
    };
    // A search's run so far, until its end shows whether it holds the needle.
    const kept = new Uint8Array(search ? wide_kept : 0);
    let kept_length = 0;
    let too_long = false;
    const ended_runs = [];  // the runs too long to keep that hold the needle: [offset, letters]
    const follower = wide_follower(wasm, wide, view.needle, view.fold);
    let failure;
    try {
        ({failure} = await walk_spans(session, file, async () => {
            const text = wasm.HEAPU8.subarray(wide.text, wide.text + wide.text_length());
            follower.stretch((offset, from, to, letters, first, ended, held) => {
                if (!search) {
                    if (first) add_offset(offset);
                    add(text.subarray(from, ended ? to + 1 : to));
                    return;
                }
                if (first) {
                    kept_length = 0;
                    too_long = false;
                }
                if (!too_long && kept_length + to - from <= kept.length) {
                    kept.set(text.subarray(from, to), kept_length);
                    kept_length += to - from;
                } else {
                    too_long = true;
                }
                if (!ended || !held) return;
                if (too_long) {
                    ended_runs.push([offset, letters]);
                    return;
                }
                add_offset(offset);
                add(kept.subarray(0, kept_length));
                out[filled++] = newline;
            });
            session.empty();
            await sink.put(out.subarray(0, filled));
            filled = 0;
            // Runs too long to keep, read again from the file.
            for (const [offset, letters] of ended_runs.splice(0)) {
                const read = await again(file, offset, letters, with_offsets, sink);
                if (read) throw read;
            }
        }, () => {}, report, spans_with_runs(file.size, view.marks, view.cover)));
    } catch (error) {
        if (!error.reason) throw error;
        failure = error;
    } finally {
        follower.free();
    }
    const whole = await sink.end();
    postMessage({kind: failure ? "save-failed" : "saved", failure,
                 blob: handle ? null : whole, size: whole.size});
}

// Writes the wide run of `letters` letters at `offset` in `file` to `sink` as a line (after
// its offset and a tab when `with_offsets` is set), reading it from the file a piece at a
// time; returns the failure to read it, if there is one.
async function again(file, offset, letters, with_offsets, sink) {
    if (with_offsets) await sink.put(new TextEncoder().encode(`${offset}\t`));
    const piece = read_size / 2;
    for (let done = 0; done < letters; done += piece) {
        const count = Math.min(piece, letters - done);
        const from = offset + 2 * done;
        const {bytes, failure} = await read_whole(file, from, from + 2 * count);
        if (failure) return failure;
        const low = new Uint8Array(count);
        for (let i = 0; i < count; ++i) low[i] = bytes[2 * i];
        await sink.put(low);
    }
    await sink.put(new Uint8Array([newline]));
    return null;
}
