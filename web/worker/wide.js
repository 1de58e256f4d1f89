// Wide runs through the wide scanner's output, shared by the first pass, the rows, the search
// and the downloads. The output comes in stretches that may end inside a run: a wide run has
// no longest length, so no run is ever kept whole.

// Follows the runs of `wide` (a session's wide scanner) from stretch to stretch, and whether
// each holds `needle` (bytes, already folded to lower case when `fold` is set; empty for all
// of them). `each(offset, from, to, letters, first, ended, held)` is called for every piece of
// a run in a stretch, in order: its text is text[from, to), `letters` the run's letters so far,
// `first` whether the piece starts the run; `ended` and `held` are set once the run ends.
// `free()` gives the follower's memory back.
function wide_follower(wasm, wide, needle = new Uint8Array(0), fold = false) {
    const {ends, held} = wide;
    const [needle_place, table, state] =
        allocate(wasm, [Math.max(needle.length, 1), 4 * Math.max(needle.length, 1), 8]);
    wasm.HEAPU8.set(needle, needle_place);
    wasm._web_wide_prepare(needle_place, needle.length, table);
    wasm.HEAPU32.set([0, 0], state >> 2);
    let open = false;
    let offset = 0;
    let letters = 0;
    return {
        // The pieces of the stretch now in `wide`, which the caller empties after.
        stretch(each) {
            const length = wide.text_length();
            const ended = wasm._web_wide_ends(wide.text, length, needle_place, needle.length,
                                              fold ? 1 : 0, table, state, ends, held);
            const offsets = wide.offsets_written();
            let next = 0;
            let from = 0;
            for (let i = 0; i <= ended && from < length; ++i) {
                const first = !open;
                if (first) {
                    offset = Number(offsets[next++]);
                    letters = 0;
                }
                const to = i < ended ? wasm.HEAPU32[(ends >> 2) + i] : length;
                letters += to - from;
                open = i === ended;
                each(offset, from, to, letters, first, !open,
                     !open && wasm.HEAPU8[held + i] === 1);
                from = to + 1;
            }
        },
        // A new input, read from its start.
        reset() {
            wasm.HEAPU32.set([0, 0], state >> 2);
            open = false;
        },
        free() {
            for (const place of [needle_place, table, state]) wasm._free(place);
        },
    };
}
