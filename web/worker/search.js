// A search of the runs of a scan.
// The lines of `lines` (a Blob or File of whole lines) that hold `needle` (bytes, already
// folded to lower case when `fold` is set); saved in the file of `save` (a handle), if given.
async function search(lines, needle, fold, save) {
    const wasm = await createLetterruns();
    const carry_room = longest_line;
    const found_room = staging_lines + carry_room + read_size;
    const [input, found, needle_place, found_size] =
        allocate(wasm, [carry_room + read_size, found_room, Math.max(needle.length, 1), 4]);
    wasm.HEAPU8.set(needle, needle_place);
    const matches = await sink_to(save, "application/octet-stream");
    const collected = line_collector(wasm, found_room, matches);
    const report = reporter("searching", lines.size, performance.now());
    let carried = 0;
    let staged = 0;
    const {failure} = await read_all(lines, async (bytes, read) => {
        // A line cut by the end of the piece waits for the next.
        wasm.HEAPU8.set(bytes, input + carried);
        const filled = carried + bytes.length;
        const whole = wasm.HEAPU8.subarray(input, input + filled).lastIndexOf(10) + 1;
        if (whole > 0) {
            wasm._web_find_lines(input, whole, needle_place, needle.length, fold ? 1 : 0,
                                 found + staged, found_size);
            staged += wasm.HEAPU32[found_size >> 2];
            if (staged >= staging_lines) {
                await collected.take(found, staged);
                staged = 0;
            }
        }
        carried = filled - whole;
        if (carried > carry_room) throw new Error("the runs to search are not whole lines");
        wasm.HEAPU8.copyWithin(input, input + whole, input + filled);
        report(read);
    });
    await collected.take(found, staged);
    postMessage({kind: failure ? "search-failed" : "found", message: failure,
                 count: collected.count, matches: await matches.end(), marks: collected.marks,
                 mark_every});
}

