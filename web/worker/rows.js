// The rows in view: the page names the spans that hold them (from the view's marks, so that a
// span with none is never read), and the worker scans each again and picks the view's runs.

// `count` runs of `view`, from the `skip`-th of those in the first of `spans` on, reading the
// spans in turn: each a Uint8Array without its newline, and its offset in the file.
async function rows(view, spans, skip, count) {
    if (view.kind === wide_kind) return wide_rows(view, spans, skip, count);
    await picker_for(span_size);
    const {session, out, out_size, numbers} = picker;
    const wasm = session.wasm;
    const file = view.file;
    const found = [];
    const offsets = [];
    for (const span of spans) {
        if (found.length >= count) break;
        const from = span * span_size;
        const end = Math.min(from + span_size, file.size);
        const {bytes, failure} = await read_whole(file, from, end);
        if (failure) return {failure};
        session.start(from);
        wasm.HEAPU8.set(bytes, session.input);
        await session.stream(0, bytes.length, () => {
            throw new Error("a span's lines outgrew their room");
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

// The same for wide runs, each a Uint8Array of its first `longest_shown` letters at most, and
// `more` saying which have more. Each span is read from two bytes before it, so that a run
// that starts there is told from one that goes on from the span before, and `longest_shown`
// + 1 letters after it, so that a run that starts in it shows and says whether it has more. A
// search reads on past that until the last run ends, to learn whether it holds the needle.
async function wide_rows(view, spans, skip, count) {
    const session = await wide_picker_for(wide_stretch);
    const wide = session.wide;
    const file = view.file;
    const found = [];
    const offsets = [];
    const more = [];
    const follower = wide_follower(session.wasm, wide, view.needle, view.fold);
    try {
        for (const span of spans) {
            if (found.length >= count) break;
            const first = span * span_size;
            const from = Math.max(first - 2, 0);
            let at = Math.min(first + span_size + 2 * (longest_shown + 1), file.size);
            const {bytes, failure} = await read_whole(file, from, at);
            if (failure) return {failure};
            session.start(from);
            follower.reset();
            session.wasm.HEAPU8.set(bytes, session.input);
            const no_room = () => {
                throw new Error("a span's wide runs outgrew their room");
            };
            await session.stream(0, bytes.length, no_room);
            if (at === file.size) await session.end(no_room);
            // The runs of this span, and the one still open at the end of what was read.
            const here = [];
            let open = null;
            const each = (offset, piece_from, to, letters, first_piece, ended, held) => {
                if (offset < first || offset >= first + span_size) return;
                if (first_piece) {
                    const text = session.wasm.HEAPU8.slice(
                        wide.text + piece_from, wide.text + piece_from +
                        Math.min(to - piece_from, longest_shown));
                    open = {offset, text, letters, held};
                    here.push(open);
                }
                open.letters = letters;
                open.held = held;
                if (ended) open = null;
            };
            follower.stretch(each);
            // Only a search needs the end of the last run.
            while (open && view.needle.length > 0 && at < file.size) {
                const to = Math.min(at + wide_stretch, file.size);
                const next = await read_whole(file, at, to);
                if (next.failure) return {failure: next.failure};
                wide.empty();
                session.wasm.HEAPU8.set(next.bytes, session.input);
                await session.stream(0, next.bytes.length, no_room);
                at = to;
                if (at === file.size) await session.end(no_room);
                follower.stretch(each);
            }
            for (const run of here) {
                if (found.length >= count) break;
                if (view.needle.length > 0 && !run.held) continue;
                if (skip > 0) {
                    --skip;
                    continue;
                }
                found.push(run.text);
                offsets.push(run.offset);
                more.push(run.letters > longest_shown);
            }
        }
    } finally {
        follower.free();
    }
    return {rows: found, offsets, more};
}
