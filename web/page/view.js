// A result is a view of its file: the scan's counts and marks, and the runs the person chose
// to see (a kind, and a search's text), found again in the file by a worker of the result's
// own whenever rows are shown.

// The group that holds row `row` of a view whose marks are `marks` (the rows before each
// group, and the count after the last): the last group with no more rows before it.
function group_of(marks, row) {
    let low = 0;
    let high = marks.length - 2;
    while (low < high) {
        const middle = (low + high + 1) >> 1;
        if (marks[middle] <= row) low = middle;
        else high = middle - 1;
    }
    return low;
}

// Asks the result's worker for rows: fetch(view, first, count) gives {rows} or {failure}.
function row_fetcher(result) {
    let worker = null;
    const asked = new Map();
    let next_id = 0;
    return (view, first, count) => {
        if (!worker) {
            worker = start_worker();
            worker.onmessage = (event) => {
                const answer = asked.get(event.data.id);
                asked.delete(event.data.id);
                if (answer) answer(event.data);
            };
        }
        const group = group_of(view.marks, first);
        const id = ++next_id;
        worker.postMessage({rows: {file: result.file, kind: view.kind, needle: view.needle,
                                   fold: view.fold},
                            group, skip: first - view.marks[group], count, id});
        return new Promise((answer) => asked.set(id, answer));
    };
}

// The file can no longer be read: says so, once, and offers to scan it again.
function unreadable(result, failure) {
    if (result.unreadable) return;
    result.unreadable = true;
    const note = result.section.querySelector(".note");
    note.replaceChildren(unreadable_words(result.file.name, failure, "since it was scanned") +
                         " These results can no longer be shown or saved. ");
    const again = document.createElement("button");
    again.type = "button";
    again.className = "main";
    again.textContent = `Choose ${result.file.name} again to scan it as it is now`;
    again.addEventListener("click", () => $("chooser").click());
    note.append(again);
    note.hidden = false;
}

// Shows the result's view: its count, the list, the map and what a download holds.
function show_view(result) {
    const view = result.view;
    const section = result.section;
    result.list.show({
        count: view.count,
        fetch: (first, count) => result.fetch(view, first, count),
        wanted: view.text ? {text: view.fold ? fold_ascii(view.text) : view.text,
                             fold: view.fold} : null,
    });
    result.map.draw(view.marks);
    const download = section.querySelector(".download");
    download.hidden = view.count === 0;
    section.querySelector(".with-offsets").hidden = view.count === 0;
    download.textContent = view.text ?
        `Download the ${plural(view.count, "matching run")} (${kind_words[view.kind]})` :
        view.kind === 0 ? `Download every run (${view.count.toLocaleString()})` :
        `Download the ${plural(view.count, "run")} of ${kind_words[view.kind]}`;
}

let results_made = 0;

// Makes the result of a scan: `data` holds its counts and marks.
function set_up_result(section, file, data) {
    const result = {file, section, counts: data.counts, marks: data.marks, unreadable: false};
    result.fetch = row_fetcher(result);
    result.list = line_list(section.querySelector(".list"),
                            (failure) => unreadable(result, failure),
                            (number, bytes, offset) => show_context(result, bytes, offset));
    result.map = file_map(section.querySelector(".map"), file.size,
                          (group) => result.list.jump(group_row(result.view.marks, group)));
    result.view = {kind: 0, needle: new Uint8Array(0), fold: true, text: "",
                   marks: data.marks[0], count: data.counts[0]};
    const labels = section.querySelectorAll(".kinds label");
    // One group of choices a result.
    const group_name = `kind-${++results_made}`;
    section.querySelectorAll(".kinds input").forEach((input, kind) => {
        input.name = group_name;
        labels[kind].querySelector("span").textContent =
            `${kind_words[kind]} (${data.counts[kind].toLocaleString()})`;
        input.addEventListener("change", () => {
            if (!input.checked) return;
            result.kind = kind;
            search_again(result);
        });
    });
    result.kind = 0;
    section.querySelector(".radix").addEventListener("change", (event) => {
        result.list.set_radix(Number(event.target.value));
    });
    set_up_search(result);
    set_up_downloads(result);
    section.querySelector(".count").textContent = data.counts[0] === 0 ?
        (file.size === 0 ? "The file is empty: it holds no runs." :
                           "No runs of letters: the file holds no 4 letters in a row.") :
        `${plural(data.counts[0], "run")}, of which ${data.counts[1].toLocaleString()} are ` +
        `A–Z and a–z only and ${data.counts[2].toLocaleString()} valid UTF-8.`;
    for (const part of [".map", ".controls", ".search"]) {
        section.querySelector(part).hidden = data.counts[0] === 0;
    }
    show_view(result);
    return result;
}

// The first row of the current view in group `group`.
const group_row = (marks, group) => Math.min(marks[group], Math.max(marks[marks.length - 1] - 1, 0));
