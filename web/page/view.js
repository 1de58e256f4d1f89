// A result is a view of its file: the scan's counts and marks, and the runs the person chose
// to see (a kind, and a search's text), found again in the file by the rows worker whenever
// rows are shown. Only the spans that hold runs of the view are read.

// The span that holds row `row` of a view whose marks are `marks` (the rows before each span,
// and the count after the last): the last span with no more rows before it.
function span_of(marks, row) {
    let low = 0;
    let high = marks.length - 2;
    while (low < high) {
        const middle = (low + high + 1) >> 1;
        if (marks[middle] <= row) low = middle;
        else high = middle - 1;
    }
    return low;
}

// The spans that hold rows `first` to `first + count - 1` of a view, in order, leaving out
// those that hold none; and how many of the first span's rows come before `first`.
function spans_for(marks, first, count) {
    const span = span_of(marks, first);
    const skip = first - marks[span];
    const spans = [];
    for (let s = span, wanted = skip + count; wanted > 0 && s < marks.length - 1; ++s) {
        const here = marks[s + 1] - marks[s];
        if (here === 0) continue;
        spans.push(s);
        wanted -= here;
    }
    return {spans, skip};
}

// One worker finds the rows of every result, one request at a time, and stays.
let rows_worker = null;
const rows_asked = new Map();
let rows_next_id = 0;

// The rows worker, started (and its module made) while the first file is scanned, so that the
// first rows do not wait for it.
function the_rows_worker() {
    if (!rows_worker) {
        rows_worker = start_worker();
        rows_worker.onmessage = (event) => {
            const answer = rows_asked.get(event.data.id);
            rows_asked.delete(event.data.id);
            if (answer) answer(event.data);
        };
        rows_worker.postMessage({ready: true});
    }
    return rows_worker;
}

// Asks the rows worker for `count` rows of `view` from `first`: gives {rows, offsets} or
// {failure}.
function fetch_rows(result, view, first, count) {
    const {spans, skip} = spans_for(view.marks, first, count);
    const id = ++rows_next_id;
    the_rows_worker().postMessage({rows: {file: result.file, kind: view.kind, needle: view.needle,
                                    fold: view.fold},
                             spans, skip, count, id});
    return new Promise((answer) => rows_asked.set(id, answer));
}

// The parts of a result that read its file again: gone once it can no longer be read.
const reading_parts = [".opened", ".map-box", ".controls", ".search", ".found", ".list-head",
                       ".list", ".downloads", ".checking"];

// The file can no longer be read: says so, once, offers to scan it again, and takes away
// whatever would read it.
function unreadable(result, failure) {
    if (result.unreadable) return;
    result.unreadable = true;
    if (result.searching) result.searching.terminate();
    result.searching = null;
    for (const part of reading_parts) result.section.querySelector(part).hidden = true;
    const note = result.section.querySelector(".note");
    note.replaceChildren(unreadable_words(result.file.name, failure, "since it was scanned") +
                         " Its runs can no longer be shown, searched or saved. ");
    const again = document.createElement("button");
    again.type = "button";
    again.className = "main";
    again.textContent = `Choose ${named(result.file.name)} again to scan it as it is now`;
    again.addEventListener("click", () => $("chooser").click());
    note.append(again);
    note.hidden = false;
}

// How a view's runs are named: "runs of readable text", or "runs" for every run.
const runs_of = (number) => number === every_kind ? "runs" :
    `runs of ${kind_of(number).words}`;

// Shows the result's view: its count, the list, the map and what a download holds.
function show_view(result) {
    if (result.unreadable) return;
    const view = result.view;
    const section = result.section;
    result.list.show({
        count: view.count,
        fetch: (first, count) => fetch_rows(result, view, first, count),
        wanted: view.text ? {text: view.fold ? fold_ascii(view.text) : view.text,
                             fold: view.fold} : null,
        wide: view.kind === wide_kind,
    });
    result.map.draw(view.marks);
    // Why the file opened on readable text, said while that kind is chosen.
    section.querySelector(".opened").textContent =
        view.kind === readable_kind && result.opened_kind === readable_kind ?
        "Most runs are not readable text, so the readable ones are shown first." : "";
    const download = section.querySelector(".download");
    download.hidden = view.count === 0;
    section.querySelector(".with-offsets").hidden = view.count === 0;
    download.textContent = view.text ?
        `Download the ${plural(view.count, "matching run")}` + (view.kind === wide_kind ?
            ` of ${kind_of(view.kind).words}` : ` (${kind_of(view.kind).label})`) :
        `Download the ${plural(view.count, "run")}` +
        (view.kind === every_kind ? "" : ` of ${kind_of(view.kind).words}`);
}

// The offsets' base, kept for the next visit when the browser lets the page keep it.
const radix_key = "letterruns-offsets";
function saved_radix() {
    try {
        return Number(localStorage.getItem(radix_key)) === 16 ? 16 : 10;
    } catch {
        return 10;
    }
}
function save_radix(radix) {
    try {
        localStorage.setItem(radix_key, String(radix));
    } catch {
        // a page opened as a file may not keep anything
    }
}

// Results are numbered for their ids.
let results_made = 0;

// The kind a file opens on: readable text when most of its runs are not, else every run; Windows
// text when it holds no other run.
const first_kind = (counts) => counts[every_kind] === 0 && counts[wide_kind] > 0 ? wide_kind :
    counts[readable_kind] * 2 < counts[every_kind] ? readable_kind : every_kind;
// Whether a result has any run of any kind.
const has_runs = (counts) => counts[every_kind] > 0 || counts[wide_kind] > 0;

// Makes the result of a scan: `data` holds its counts and marks.
function set_up_result(section, file, data) {
    const result = {file, section, counts: data.counts, marks: data.marks, cover: data.cover,
                    unreadable: false};
    const radix = saved_radix();
    result.list = line_list(section.querySelector(".list"), section.querySelector(".list-head"),
                            file.size, radix, (failure) => unreadable(result, failure),
                            (run) => show_context(result, run, result.view.kind === wide_kind,
                                                  () => result.list.focus(run.number)));
    result.map = file_map(section.querySelector(".map-box"), file.size,
                          (span) => result.list.jump(span_row(result.view.marks, span)));
    result.kind = first_kind(data.counts);
    result.view = {kind: result.kind, needle: new Uint8Array(0), fold: true, text: "",
                   marks: data.marks[result.kind], count: data.counts[result.kind]};
    // One set of choices a result.
    const choices = `kind-${section.id}`;
    const fieldset = section.querySelector(".kinds");
    for (const kind of run_kinds) {
        const label = document.createElement("label");
        const input = document.createElement("input");
        Object.assign(input, {type: "radio", name: choices, value: String(kind.number),
                              checked: kind.number === result.kind});
        input.addEventListener("change", () => {
            if (!input.checked) return;
            result.kind = kind.number;
            search_again(result);
        });
        const words = document.createElement("span");
        words.textContent = `${kind.label} (${data.counts[kind.number].toLocaleString()})`;
        label.append(input, " ", words);
        fieldset.append(label);
    }
    const radix_choice = section.querySelector(".radix");
    radix_choice.value = String(radix);
    radix_choice.addEventListener("change", (event) => {
        const chosen = Number(event.target.value);
        save_radix(chosen);
        result.list.set_radix(chosen);
    });
    // Each result's search is a landmark of its own, named apart from the others.
    section.querySelector(".search").setAttribute(
        "aria-label", `Search the runs of ${named(file.name)} (file ${section.id.split("-")[1]})`);
    set_up_search(result);
    set_up_downloads(result);
    const counts = data.counts;
    const line_words = `${plural(counts[every_kind], "run")}: ` +
        run_kinds.filter((kind) => kind.number !== every_kind && kind.number !== wide_kind)
            .map((kind) => `${counts[kind.number].toLocaleString()} of ${kind.words}`)
            .join(", ");
    const wide_words = `${plural(counts[wide_kind], "run")} of ${kind_of(wide_kind).words}`;
    section.querySelector(".count").textContent = !has_runs(counts) ?
        (file.size === 0 ? "No bytes were read: the file's size is 0." :
                           "No runs of letters: the file holds no 4 letters in a row, as " +
                           "bytes or as Windows text.") :
        counts[every_kind] === 0 ? `No runs of letters as bytes; ${wide_words}.` :
        `${line_words}; and ${wide_words}.`;
    for (const part of [".map-box", ".controls", ".search"]) {
        section.querySelector(part).hidden = !has_runs(counts);
    }
    result.opened_kind = result.kind;
    show_view(result);
    return result;
}

// The first row of the current view in span `span`.
const span_row = (marks, span) => Math.min(marks[span], Math.max(marks[marks.length - 1] - 1, 0));
