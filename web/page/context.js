// A run in its place: the chunk that holds a chosen row, as hexadecimal and characters with
// the run marked, read from the file and shown in a dialog over the list. Escape or Close
// end it, and `back()` puts the focus back on its row (drawn anew if the list was).

// Bytes on a line of the dialog: fewer on a narrow screen, so that it fits; the dialog is
// drawn again when the screen's width crosses that line.
const narrow_screen = matchMedia("(max-width: 40rem)");
const bytes_a_line = () => narrow_screen.matches ? 8 : 16;

const hex_byte = (byte) => byte.toString(16).toUpperCase().padStart(2, "0");
const hex_offset = (offset) => `0x${offset.toString(16).toUpperCase()}`;

// Counts the dialog's draws and closes: a draw still reading when a newer one starts, or when
// the dialog is closed, is dropped, so that it neither shows an older run nor opens it again.
let context_draws = 0;

// `run` is a row's {offset, length (its bytes in the file), letters, more}; a wide run
// (`wide` set) may go on past the chunk, which then shows its start.
async function show_context(result, run, wide, back) {
    const dialog = $("context");
    const {offset, length} = run;
    if (offset === undefined) return;
    const draw = ++context_draws;
    const start = Math.floor(offset / chunk_size) * chunk_size;
    let chunk;
    try {
        chunk = new Uint8Array(await result.file.slice(start, start + chunk_size).arrayBuffer());
    } catch (error) {
        unreadable(result, {reason: error.name === "NotFoundError" ? "gone" : "changed"});
        return;
    }
    if (draw !== context_draws) return;
    $("context-title").textContent =
        `The run at ${offset.toLocaleString("en")} (${hex_offset(offset)})`;
    const chunk_words = `the ${chunk_size}-byte chunk at ${start.toLocaleString("en")} ` +
        `(${hex_offset(start)})`;
    dialog.querySelector(".about").textContent = !wide ?
        `${plural(length, "byte")}, marked, in ${chunk_words} that holds it.` :
        `Windows text of ${run.more ? "more than " : ""}${plural(run.letters, "letter")}, ` +
        `two bytes each, marked in ${chunk_words}` +
        (offset + length > start + chunk_size ? ", which holds its start." : ".");
    const run_from = offset - start;
    const run_to = run_from + length;
    const each = bytes_a_line();
    const lines = [];
    for (let line = 0; line < chunk.length; line += each) {
        const cells = [hex_offset(start + line), [], []].map((content) => {
            const cell = document.createElement("td");
            if (typeof content === "string") cell.textContent = content;
            return cell;
        });
        for (let i = line; i < Math.min(line + each, chunk.length); ++i) {
            const byte = chunk[i];
            const shown = [hex_byte(byte), byte >= 32 && byte < 127 ? String.fromCharCode(byte) : "."];
            const inside = i >= run_from && i < run_to;
            shown.forEach((text, column) => {
                const spaced = column === 0 && i + 1 < line + each ? `${text} ` : text;
                cells[column + 1].append(inside ? Object.assign(document.createElement("mark"),
                                                  {textContent: text,
                                                   className: column === 0 ? "hex" : ""}) : text);
                if (spaced !== text) cells[column + 1].append(" ");
            });
        }
        const tr = document.createElement("tr");
        tr.append(...cells);
        lines.push(tr);
    }
    dialog.querySelector("tbody").replaceChildren(...lines);
    dialog.back = back;
    dialog.again = () => show_context(result, run, wide, back);
    if (!dialog.open) dialog.showModal();
    show_marked(dialog);
}

// Scrolls the chunk so that the marked run is in sight under the columns' heading: in the
// middle when it fits, else from its start. A run late in its chunk is out of sight at first.
function show_marked(dialog) {
    const marks = dialog.querySelectorAll("tbody mark");
    if (marks.length === 0) return;
    const box = dialog.querySelector(".dump-box");
    const area = box.getBoundingClientRect();
    const top = area.top + dialog.querySelector("thead").getBoundingClientRect().height;
    const first = marks[0].closest("tr").getBoundingClientRect();
    const last = marks[marks.length - 1].closest("tr").getBoundingClientRect();
    box.scrollTop += last.bottom - first.top <= area.bottom - top ?
        (first.top + last.bottom) / 2 - (top + area.bottom) / 2 : first.top - top;
}

$("context").querySelector(".close").addEventListener("click", () => $("context").close());
$("context").addEventListener("close", () => {
    ++context_draws;
    if ($("context").back) $("context").back();
});
narrow_screen.addEventListener("change", () => {
    if ($("context").open) $("context").again();
});
// Escape ends the dialog wherever the focus is: the browser's own Escape may be held back.
document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || !$("context").open) return;
    event.preventDefault();
    $("context").close();
});
