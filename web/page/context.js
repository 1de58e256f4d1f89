// A run in its place: the 511-byte chunk that holds a chosen row, as hexadecimal and
// characters, the run marked, read from the file.

const chunk_size = 511;
const bytes_a_line = 16;

async function show_context(result, bytes, offset) {
    const box = result.section.querySelector(".context");
    if (offset === undefined) return;
    const start = Math.floor(offset / chunk_size) * chunk_size;
    let chunk;
    try {
        chunk = new Uint8Array(await result.file.slice(start, start + chunk_size).arrayBuffer());
    } catch (error) {
        unreadable(result, {reason: error.name === "NotFoundError" ? "gone" : "changed"});
        return;
    }
    const heading = document.createElement("div");
    heading.textContent = `Chunk at ${start.toLocaleString("en")} (0x${start.toString(16).toUpperCase()}): ` +
        `the run is ${bytes.length} bytes at ${offset.toLocaleString("en")} ` +
        `(0x${offset.toString(16).toUpperCase()}).`;
    const lines = [heading];
    const run_from = offset - start;
    const run_to = run_from + bytes.length;
    for (let line = 0; line < chunk.length; line += bytes_a_line) {
        const row = document.createElement("div");
        row.append((start + line).toString(16).toUpperCase().padStart(8, "0"), "  ");
        const hex = [];
        const text = [];
        for (let i = line; i < Math.min(line + bytes_a_line, chunk.length); ++i) {
            const byte = chunk[i];
            const shown_hex = byte.toString(16).toUpperCase().padStart(2, "0") + " ";
            const shown_char = byte >= 32 && byte < 127 ? String.fromCharCode(byte) : ".";
            const inside = i >= run_from && i < run_to;
            hex.push(inside ? Object.assign(document.createElement("mark"),
                                            {textContent: shown_hex, className: "hex"}) :
                              shown_hex);
            text.push(inside ? Object.assign(document.createElement("mark"), {textContent: shown_char}) :
                               shown_char);
        }
        row.append(...hex, " ".repeat(3 * (bytes_a_line - hex.length) + 1), ...text);
        lines.push(row);
    }
    box.replaceChildren(...lines);
    box.hidden = false;
    box.setAttribute("aria-label", heading.textContent);
}
