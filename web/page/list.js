// The list of a result's runs: only the rows in view are built, each found again in the file
// by the rows worker when shown. Rows are list items that take the focus: the arrow keys,
// Page Up and Down, Home and End move among them, and Enter, Space or a click choose one.

// Each row of a list is this tall; a list taller than the browser can lay out is scrolled
// in proportion instead, so that 80 million rows scroll as smoothly as eighty.
const row_px = 22;
const tallest_list_px = 4000000;
const row_decoder = new TextDecoder("utf-8");
// Rows that take longer than this to find say that they are being found.
const finding_ms = 300;

// Only A-Z are folded, as the search folds them.
const fold_ascii = (text) => text.replace(/[A-Z]/g, (letter) => letter.toLowerCase());

// An offset as the page shows it: decimal with separators, or hexadecimal after 0x.
const offset_words = (offset, radix) =>
    radix === 16 ? `0x${offset.toString(16).toUpperCase()}` : offset.toLocaleString("en");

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

// A wide run's letters as text: each byte is the code unit of the same value (Latin-1).
function latin1_text(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; i += 4096) {
        text += String.fromCharCode(...bytes.subarray(i, i + 4096));
    }
    return text;
}

// A scrolled list of `shown` = {count, fetch(first, count), wanted, wide}: fetch gives the
// rows {rows: [Uint8Array], offsets?, more?} or {failure}, which goes to `unreadable`; rows of
// wide runs (`wide` set) are their letters, and `more` says which go on past them. A row
// chosen goes to `choose(row)`, its {number, offset, length (bytes in the file), letters,
// more}. `head` is the list's column heading; `size` the file's, for the width of the offsets.
function line_list(element, head, size, radix, unreadable, choose) {
    const spacer = element.querySelector(".spacer");
    const rows = element.querySelector(".rows");
    element.style.setProperty("--row-height", `${row_px}px`);
    let shown = {count: 0};
    let asked = 0;
    let frame = 0;
    let focused = 0;        // the row that takes the focus when the list is entered
    let focus_wanted = false;
    const set_head = () => {
        head.querySelector(".offset").textContent = radix === 16 ? "Offset (hex)" : "Offset";
        const widest = Math.max(offset_words(Math.max(size - 1, 0), radix).length, 6);
        for (const part of [element, head]) part.style.setProperty("--offset-width", `${widest}ch`);
    };
    set_head();
    const in_view = () => Math.max(Math.floor(element.clientHeight / row_px), 1);
    // The first row at a scroll position, and where to draw it.
    const place = () => {
        const whole_px = shown.count * row_px;
        const height = Math.min(whole_px, tallest_list_px);
        spacer.style.height = `${height}px`;
        if (whole_px <= tallest_list_px) {
            const first = Math.floor(element.scrollTop / row_px);
            return {first, top: first * row_px};
        }
        const fraction = Math.min(element.scrollTop /
                                  Math.max(height - element.clientHeight, 1), 1);
        return {first: Math.round(fraction * Math.max(shown.count - in_view(), 0)),
                top: element.scrollTop};
    };
    const say_in_list = (text) => {
        const words = document.createElement("li");
        words.className = "unshown";
        words.textContent = text;
        rows.replaceChildren(words);
        rows.classList.add("saying");
    };
    const render = async () => {
        frame = 0;
        const ask = ++asked;
        let {first, top} = place();
        first = Math.max(0, Math.min(first, shown.count - 1));
        const count = Math.min(shown.count - first, in_view() + 2);
        const slow = setTimeout(() => {
            if (ask !== asked) return;
            rows.style.transform = `translateY(${top}px)`;
            say_in_list("Finding these runs in the file…");
        }, finding_ms);
        const got = count > 0 ? await shown.fetch(first, count) : {rows: []};
        clearTimeout(slow);
        if (ask !== asked) return;  // a newer view was asked for meanwhile
        rows.style.transform = `translateY(${top}px)`;
        if (got.failure) {
            say_in_list("These runs cannot be shown: the file can no longer be read.");
            unreadable(got.failure);
            return;
        }
        const had_focus = rows.contains(document.activeElement);
        if (focused < first || focused >= first + got.rows.length) {
            if (!focus_wanted) focused = first;
            else focused = Math.max(first, Math.min(focused, first + got.rows.length - 1));
        }
        rows.classList.remove("saying");
        rows.replaceChildren(...got.rows.map((bytes, i) => {
            const number = first + i;
            const row = document.createElement("li");
            row.className = "row";
            row.tabIndex = number === focused ? 0 : -1;
            row.setAttribute("aria-setsize", shown.count);
            row.setAttribute("aria-posinset", number + 1);
            const offset = got.offsets && got.offsets[i];
            if (offset !== undefined) {
                const where = document.createElement("span");
                where.className = "offset";
                where.textContent = offset_words(offset, radix);
                row.append(where);
            }
            const run = document.createElement("span");
            run.className = "run";
            fill_row(run, shown.wide ? latin1_text(bytes) : row_decoder.decode(bytes),
                     shown.wanted);
            // A wide run longer than a row shows goes on: the download holds all of it.
            if (got.more && got.more[i]) run.append("…");
            row.append(run);
            row.run = {number, offset, length: shown.wide ? 2 * bytes.length : bytes.length,
                       letters: bytes.length, more: Boolean(got.more && got.more[i])};
            return row;
        }));
        if (focus_wanted || had_focus) {
            focus_wanted = false;
            const row = rows.children[focused - first];
            if (row) row.focus({preventScroll: true});
        }
    };
    const later = () => {
        if (!frame) frame = requestAnimationFrame(render);
    };
    const scroll_to = (number) => {
        const whole_px = shown.count * row_px;
        const view = element.clientHeight;
        element.scrollTop = whole_px <= tallest_list_px ? number * row_px :
            number / Math.max(shown.count - in_view(), 1) *
                (Math.min(whole_px, tallest_list_px) - view);
    };
    const pick = (row) => {
        if (!row || !row.run) return;
        for (const other of rows.children) other.classList.remove("chosen");
        row.classList.add("chosen");
        choose(row.run);
    };
    // Moves the focus to row `number`, scrolling it into view.
    const move = (number) => {
        focused = Math.max(0, Math.min(number, shown.count - 1));
        const {first} = place();
        const rows_in_view = in_view();
        if (focused < first) scroll_to(focused);
        else if (focused >= first + rows_in_view) scroll_to(focused - rows_in_view + 1);
        const row = [...rows.children].find((item) => item.run && item.run.number === focused);
        if (row && focused >= first && focused < first + rows_in_view) {
            for (const other of rows.children) other.tabIndex = -1;
            row.tabIndex = 0;
            row.focus({preventScroll: true});
            return;
        }
        focus_wanted = true;
        later();
    };
    rows.addEventListener("click", (event) => pick(event.target.closest(".row")));
    rows.addEventListener("keydown", (event) => {
        const row = event.target.closest(".row");
        if (!row || !row.run) return;
        const steps = {ArrowDown: 1, ArrowUp: -1, PageDown: in_view() - 1,
                       PageUp: 1 - in_view()};
        if (event.key === "Enter" || event.key === " ") pick(row);
        else if (event.key in steps) move(row.run.number + steps[event.key]);
        else if (event.key === "Home") move(0);
        else if (event.key === "End") move(shown.count - 1);
        else return;
        event.preventDefault();
    });
    element.addEventListener("scroll", later);
    new ResizeObserver(later).observe(element);
    return {
        show(what) {
            shown = what;
            element.hidden = what.count === 0;
            head.hidden = what.count === 0;
            element.scrollTop = 0;
            focused = 0;
            later();
        },
        // Scrolls to row `number` (from 0), at the top of the list.
        jump(number) {
            focused = number;
            scroll_to(number);
            later();
        },
        // Moves the focus to row `number`.
        focus: (number) => move(number),
        set_radix(value) {
            radix = value;
            set_head();
            later();
        },
    };
}
