// What the page shows and offers, found again in the file: the rows in view, a search, a
// download. A view is {file, kind, needle, fold}: the runs of that kind (0: every run, 1: A-Z
// and a-z only, 2: valid UTF-8) that hold the needle (bytes, already folded to lower case
// when `fold` is set; empty for all of them).

// The longest line: 54 letters and its newline.
const longest_line = 55;

// A session and the room to pick the runs of a view from its output, made once per worker.
// Each use of the session's output holds at most one group's lines (walk_groups).
let picker = null;
async function picker_for(input_size) {
    if (picker && picker.input_size >= input_size) return picker;
    const session = await new_session(input_size, {offsets: true});
    const room = lines_room(group_size);
    // Each line of 5 bytes or more may take an offset of up to 20 digits and a tab.
    const [out, out_size, numbers, needle] =
        allocate(session.wasm, [5 * room, 4, 4 * Math.ceil(room / 5), longest_line]);
    picker = {session, input_size, out, out_size, numbers, needle};
    return picker;
}

// The runs of `view` among the session's output: how many. When `keep` is set, they are
// copied to the picker's room (their length at out_size), each after its offset and a tab
// when `with_offsets` is set, and their numbers among the output's lines go to `numbers`.
function pick(view, keep, with_offsets = false) {
    const {session, out, out_size, numbers, needle} = picker;
    const wasm = session.wasm;
    // A needle longer than any run is held by none.
    if (view.needle.length >= longest_line) return 0;
    wasm.HEAPU8.set(view.needle, needle);
    return wasm._web_pick_runs(session.lines, session.lines_length(), view.kind, needle,
                               view.needle.length, view.fold ? 1 : 0,
                               with_offsets ? session.offsets : 0, keep ? out : 0, out_size,
                               keep ? numbers : 0);
}

// `count` runs of `view`, from the `skip`-th of those in group `group` on: each a Uint8Array
// without its newline, and its offset in the file.
async function rows(view, group, skip, count) {
    await picker_for(group_size);
    const {session, out, out_size, numbers} = picker;
    const wasm = session.wasm;
    const file = view.file;
    const found = [];
    const offsets = [];
    session.start(group * group_size);
    for (let g = group; found.length < count && g * group_size < file.size; ++g) {
        const end = Math.min((g + 1) * group_size, file.size);
        const {bytes, failure} = await read_stretch(file, g * group_size, end);
        if (failure) return {failure};
        if (bytes.length !== end - g * group_size) return {failure: {reason: "changed"}};
        wasm.HEAPU8.set(bytes, session.input);
        session.empty();
        await session.stream(0, bytes.length, () => {
            throw new Error("a group's lines outgrew their room");
        });
        if (end === file.size) await session.end(() => {});
        const picked = pick(view, true);
        const size = wasm.HEAPU32[out_size >> 2];
        const lines = wasm.HEAPU8.subarray(out, out + size);
        for (let i = 0, start = 0; i < picked && found.length < count; ++i) {
            const stop = lines.indexOf(10, start);
            if (skip > 0) {
                --skip;
            } else {
                found.push(lines.slice(start, stop));
                offsets.push(session.offset_of(wasm.HEAPU32[(numbers >> 2) + i]));
            }
            start = stop + 1;
        }
    }
    return {rows: found, offsets};
}

// Counts the runs of `view` in each group, as the scan does for the kinds: marks[g] is how
// many come before group g.
async function search(view) {
    await picker_for(read_size);
    const {session} = picker;
    const file = view.file;
    const marks = new Float64Array(Math.ceil(file.size / group_size) + 1);
    let count = 0;
    const report = reporter("searching", file.size, performance.now());
    const {failure} = await walk_groups(session, file, () => {
        count += pick(view, false);
        session.empty();
    }, (group) => {
        marks[group + 1] = count;
    }, report);
    postMessage({kind: failure ? "search-failed" : "found", failure, count, marks});
}

// The runs of `view`, one a line as the program writes them (each after its offset in decimal
// and a tab when `with_offsets` is set), or the progress lines when `what` is "progress",
// written to the file of `handle`, else into a Blob.
async function download(view, what, with_offsets, handle) {
    const progress = what === "progress";
    if (!progress) await picker_for(read_size);
    const session = progress ? await new_session(read_size, {progress: true}) : picker.session;
    const wasm = session.wasm;
    const every = view.kind === 0 && view.needle.length === 0 && !with_offsets;
    const sink = await sink_to(handle, progress ? "text/plain" : "application/octet-stream");
    const report = reporter("saving", view.file.size, performance.now());
    const {failure} = await walk_groups(session, view.file, async () => {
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
    }, () => {}, report);
    const whole = await sink.end();
    postMessage({kind: failure ? "save-failed" : "saved", failure,
                 blob: handle ? null : whole, size: whole.size});
}
