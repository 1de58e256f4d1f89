// The list of a result's runs: only the rows in view are built, each found again in the file
// by the result's worker when shown.

// Each row of a list is this tall; a list taller than the browser can lay out is scrolled
// in proportion instead, so that 80 million rows scroll as smoothly as eighty.
const row_px = 22;
const tallest_list_px = 4000000;
const row_decoder = new TextDecoder("utf-8");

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

// A scrolled list of `shown` = {count, fetch(first, count), wanted}: fetch gives the rows
// {rows: [Uint8Array], offsets?} or {failure}, which goes to `unreadable`. A row chosen goes
// to `choose(number, bytes, offset)`.
function line_list(element, unreadable, choose) {
    const spacer = element.querySelector(".spacer");
    const rows = element.querySelector(".rows");
    element.style.setProperty("--row-height", `${row_px}px`);
    let shown = {count: 0};
    let radix = 16;
    let asked = 0;
    let frame = 0;
    // The first row at a scroll position, and where to draw it.
    const place = () => {
        const view = element.clientHeight;
        const whole_px = shown.count * row_px;
        const height = Math.min(whole_px, tallest_list_px);
        spacer.style.height = `${height}px`;
        const in_view = Math.floor(view / row_px);
        if (whole_px <= tallest_list_px) {
            const first = Math.floor(element.scrollTop / row_px);
            return {first, top: first * row_px, in_view};
        }
        const fraction = Math.min(element.scrollTop / Math.max(height - view, 1), 1);
        return {first: Math.round(fraction * Math.max(shown.count - in_view, 0)),
                top: element.scrollTop, in_view};
    };
    const render = async () => {
        frame = 0;
        const ask = ++asked;
        let {first, top, in_view} = place();
        first = Math.max(0, Math.min(first, shown.count - 1));
        const count = Math.min(shown.count - first, in_view + 2);
        const got = count > 0 ? await shown.fetch(first, count) : {rows: []};
        if (ask !== asked) return;  // a newer view was asked for meanwhile
        rows.style.transform = `translateY(${top}px)`;
        if (got.failure) {
            const words = document.createElement("p");
            words.className = "unshown";
            words.textContent = "These runs cannot be shown: the file can no longer be read.";
            rows.replaceChildren(words);
            unreadable(got.failure);
            return;
        }
        rows.replaceChildren(...got.rows.map((bytes, i) => {
            const row = document.createElement("div");
            row.className = "row";
            row.setAttribute("role", "listitem");
            row.setAttribute("aria-setsize", shown.count);
            row.setAttribute("aria-posinset", first + i + 1);
            const offset = got.offsets && got.offsets[i];
            if (offset !== undefined) {
                const where = document.createElement("span");
                where.className = "offset";
                where.textContent = radix === 16 ? offset.toString(16).toUpperCase() :
                                                   offset.toLocaleString("en");
                row.append(where);
            }
            const run = document.createElement("span");
            run.className = "run";
            fill_row(run, row_decoder.decode(bytes), shown.wanted);
            row.append(run);
            row.addEventListener("click", () => {
                for (const other of rows.children) other.classList.remove("chosen");
                row.classList.add("chosen");
                choose(first + i, bytes, offset);
            });
            return row;
        }));
    };
    const later = () => {
        if (!frame) frame = requestAnimationFrame(render);
    };
    element.addEventListener("scroll", later);
    new ResizeObserver(later).observe(element);
    return {
        show(what) {
            shown = what;
            element.hidden = what.count === 0;
            element.scrollTop = 0;
            later();
        },
        // Scrolls to row `number` (from 0), at the top of the list.
        jump(number) {
            const whole_px = shown.count * row_px;
            const view = element.clientHeight;
            element.scrollTop = whole_px <= tallest_list_px ? number * row_px :
                number / Math.max(shown.count - Math.floor(view / row_px), 1) *
                    (Math.min(whole_px, tallest_list_px) - view);
            later();
        },
        set_radix(value) {
            radix = value;
            later();
        },
    };
}
