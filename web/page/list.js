// The list of a result's runs: only the rows in view are built, each read when shown.

// The lines `first` to `first + count` of `lines` ({blob, count, marks: where every
// `mark_every`-th line starts}), as text.
async function lines_at(lines, first, count) {
    const mark_every = lines.mark_every;
    const mark = Math.floor(first / mark_every);
    const end_mark = Math.ceil((first + count) / mark_every);
    const from = lines.marks[mark];
    const to = end_mark < lines.marks.length ? lines.marks[end_mark] : lines.blob.size;
    const bytes = new Uint8Array(await lines.blob.slice(from, to).arrayBuffer());
    const decoder = new TextDecoder("utf-8");
    const texts = [];
    let start = 0;
    for (let line = mark * mark_every; line < first + count && start < bytes.length; ++line) {
        const end = bytes.indexOf(10, start);
        if (line >= first) texts.push(decoder.decode(bytes.subarray(start, end)));
        start = end + 1;
    }
    return texts;
}

// Only A-Z are folded, as the search folds them.
const fold_ascii = (text) => text.replace(/[A-Z]/g, (letter) => letter.toLowerCase());

// Puts `text` in `row`, each place that holds `wanted` ({text, fold}, already folded) marked.
function fill_row(row, text, wanted) {
    const haystack = wanted && wanted.fold ? fold_ascii(text) : text;
    let at = 0;
    for (let found; wanted && (found = haystack.indexOf(wanted.text, at)) !== -1;) {
        const mark = document.createElement("mark");
        mark.textContent = text.slice(found, found + wanted.text.length);
        row.append(text.slice(at, found), mark);
        at = found + wanted.text.length;
    }
    row.append(text.slice(at));
}

// A scrolled list of lines that builds only the rows in view.
function line_list(element) {
    const spacer = element.querySelector(".spacer");
    const rows = element.querySelector(".rows");
    element.style.setProperty("--row-height", `${row_px}px`);
    let lines = {count: 0};
    let asked = 0;
    let frame = 0;
    const render = async () => {
        frame = 0;
        const ask = ++asked;
        const view = element.clientHeight;
        const whole_px = lines.count * row_px;
        const height = Math.min(whole_px, tallest_list_px);
        spacer.style.height = `${height}px`;
        const in_view = Math.floor(view / row_px);
        let first;
        let top;
        if (whole_px <= tallest_list_px) {
            first = Math.floor(element.scrollTop / row_px);
            top = first * row_px;
        } else {
            const fraction = Math.min(element.scrollTop / Math.max(height - view, 1), 1);
            first = Math.round(fraction * Math.max(lines.count - in_view, 0));
            top = element.scrollTop;
        }
        first = Math.max(0, Math.min(first, lines.count - 1));
        const count = Math.min(lines.count - first, in_view + 2);
        let texts;
        try {
            texts = count > 0 ? await lines_at(lines, first, count) : [];
        } catch {
            // A saved file replaced since, by a later scan of a file of the same name.
            if (ask !== asked) return;
            rows.style.transform = `translateY(${element.scrollTop}px)`;
            rows.replaceChildren("These lines can no longer be read: their saved file was " +
                                 "changed or replaced.");
            return;
        }
        if (ask !== asked) return;  // a newer view was asked for meanwhile
        rows.style.transform = `translateY(${top}px)`;
        rows.replaceChildren(...texts.map((text, i) => {
            const row = document.createElement("div");
            row.className = "row";
            row.setAttribute("role", "listitem");
            row.setAttribute("aria-setsize", lines.count);
            row.setAttribute("aria-posinset", first + i + 1);
            fill_row(row, text, lines.wanted);
            return row;
        }));
    };
    const later = () => {
        if (!frame) frame = requestAnimationFrame(render);
    };
    element.addEventListener("scroll", later);
    new ResizeObserver(later).observe(element);
    return {
        show(shown) {
            lines = shown;
            element.hidden = shown.count === 0;
            element.scrollTop = 0;
            later();
        },
    };
}

