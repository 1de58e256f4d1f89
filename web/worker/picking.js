// Picking the runs of a view from the session's output, shared by the rows, the search and the
// downloads. A view is {file, kind, needle, fold, marks, cover}: the runs of that kind
// (numbered as module.cpp numbers them) that hold the needle (bytes, already folded to lower
// case when `fold` is set; empty for all of them), and how many come before each span (the
// scan's marks of the kind, or a search's). `cover` is the scan's: the spans a wide run's bytes
// are in.

// The longest line: the longest run and its newline.
const longest_line = longest_run + 1;

// A session and the room to pick the runs of a view from its output, made once per worker.
// Each use of the session's output holds at most one span's lines (walk_spans).
let picker = null;
async function picker_for(input_size) {
    if (picker && picker.input_size >= input_size) return picker;
    const session = await new_session(input_size, {offsets: true});
    const room = lines_room(span_size);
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

// A session that reads for wide runs alone, made once per worker: room for a span, the two
// bytes before it and a row's letters after it (rows.js), or for `input_size` bytes.
let wide_picker = null;
async function wide_picker_for(input_size) {
    const size = Math.max(input_size, wide_stretch);
    if (wide_picker && wide_picker.input_size >= size) return wide_picker;
    wide_picker = await new_session(size, {wide: true, lines: false});
    return wide_picker;
}
