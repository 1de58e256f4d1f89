// The rows in view: the page names the spans that hold them (from the view's marks, so that a
// span with none is never read), and the worker scans each again and picks the view's runs.

// `count` runs of `view`, from the `skip`-th of those in the first of `spans` on, reading the
// spans in turn: each a Uint8Array without its newline, and its offset in the file.
async function rows(view, spans, skip, count) {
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
        const {bytes, failure} = await read_stretch(file, from, end);
        if (failure) return {failure};
        if (bytes.length !== end - from) return {failure: {reason: "changed"}};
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
