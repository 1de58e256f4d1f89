// The page: choosing or dropping files, the progress bar, each file's results: downloads, and
// a list of all its lines to scroll and search.
"use strict";

const $ = (id) => document.getElementById(id);
// The scan under way, {worker, file, section, save}, or null; and the files waiting their turn.
let current = null;
const waiting = [];
// The folder the person chose to save results in as they are found, or null.
let folder = null;
// Speed is shown only for scans long enough to time.
const least_timed_seconds = 0.05;
// Each row of a list is this tall; a list taller than the browser can lay out is scrolled
// in proportion instead, so that 80 million lines scroll as smoothly as eighty.
const row_px = 22;
const tallest_list_px = 4000000;
// A search starts once typing pauses this long.
const search_delay_ms = 250;
// A stopped scan's files are removed when the browser lets go of them.
const forget_tries = 20;
const forget_retry_ms = 100;
// A result's live region speaks at most once a second.
const least_announce_ms = 1000;

function human_bytes(count) {
    const units = ["bytes", "KiB", "MiB", "GiB", "TiB"];
    let value = count;
    let unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
        value /= 1024;
        ++unit;
    }
    return unit === 0 ? `${count.toLocaleString()} bytes` : `${value.toFixed(1)} ${units[unit]}`;
}

function human_seconds(seconds) {
    if (!isFinite(seconds)) return "…";
    if (seconds < 1) return "under a second";
    if (seconds < 90) return `${Math.round(seconds)} s`;
    return `${Math.round(seconds / 60)} min`;
}

// The message is the page's live region: it changes only when a scan starts or ends.
function say(text, kind) {
    const message = $("message");
    message.textContent = text;
    message.className = kind || "";
}

// Sets a live region's text, at most once every `least_announce_ms`: a later text waits, and
// only the latest is spoken.
function announcer(element) {
    let last = 0;
    let pending = null;
    return (text) => {
        clearTimeout(pending);
        const wait = last + least_announce_ms - performance.now();
        const put = () => {
            last = performance.now();
            element.textContent = text;
        };
        if (wait <= 0) put();
        else pending = setTimeout(put, wait);
    };
}

function start_worker() {
    // The worker's code is in this page, so that the page also works opened as a file.
    const source = $("worker-source").textContent;
    const url = URL.createObjectURL(new Blob([source], {type: "text/javascript"}));
    const created = new Worker(url);
    URL.revokeObjectURL(url);
    return created;
}

// A result section for `file`, newest first.
function new_section(file) {
    const section = $("result-template").content.firstElementChild.cloneNode(true);
    section.querySelector(".name").textContent = `${file.name}, ${human_bytes(file.size)}`;
    $("results").prepend(section);
    return section;
}

function offer(link, blob, name) {
    if (link.href.startsWith("blob:")) URL.revokeObjectURL(link.href);
    link.href = URL.createObjectURL(blob);
    link.download = name;
    link.textContent = `${link.dataset.label} (${human_bytes(blob.size)})`;
    link.hidden = false;
}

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

// What a result offers beyond its downloads: a search over all its lines, in a worker of its
// own, and the list of the lines found (all of them when nothing is searched for). Where the
// results are saved in `folder`, the matching lines are saved there too, as NAME.matching.txt.
function set_up_search(section, file_name, all, folder) {
    const query = section.querySelector(".query");
    const fold = section.querySelector(".fold");
    const matches = section.querySelector(".matches");
    const announce = announcer(section.querySelector(".found"));
    const list = line_list(section.querySelector(".list"));
    let searching = null;
    let delay = 0;
    let asked = 0;
    const start = async () => {
        if (searching) searching.terminate();
        searching = null;
        const ask = ++asked;
        const text = query.value;
        if (text === "") {
            matches.hidden = true;
            announce("");
            list.show(all);
            return;
        }
        const any_case = fold.checked;
        const needle = new TextEncoder().encode(text);
        if (any_case) {
            needle.forEach((byte, i) => {
                if (byte >= 65 && byte <= 90) needle[i] = byte + 32;
            });
        }
        let save = null;
        if (folder) {
            try {
                save = await folder.getFileHandle(`${file_name}.matching.txt`, {create: true});
            } catch (error) {
                announce(`The matching lines cannot be saved: ${error.message || error}.`);
                return;
            }
            if (ask !== asked) return;  // a newer search meanwhile
        }
        const worker = start_worker();
        searching = worker;
        announce(`Searching for “${text}”…`);
        worker.onmessage = (event) => {
            if (searching !== worker) return;
            const data = event.data;
            if (data.kind === "searching") {
                announce(`Searching for “${text}”: ${Math.floor(data.done / data.total * 100)}%`);
                return;
            }
            worker.terminate();
            searching = null;
            if (data.kind === "found") {
                announce(`${data.count.toLocaleString()} of ${all.count.toLocaleString()} ` +
                         `lines hold “${text}”.`);
                list.show({blob: data.matches, marks: data.marks, mark_every: data.mark_every,
                           count: data.count,
                           wanted: {text: any_case ? fold_ascii(text) : text, fold: any_case}});
                offer(matches, data.matches, `${file_name}.matching.txt`);
            } else {
                announce(`The search could not be done: ${data.message}.`);
            }
        };
        worker.postMessage({lines: all.blob, needle, fold: any_case, save});
    };
    const soon = () => {
        clearTimeout(delay);
        delay = setTimeout(start, search_delay_ms);
    };
    query.addEventListener("input", soon);
    fold.addEventListener("change", soon);
    section.querySelector(".search").addEventListener("submit", (event) => {
        event.preventDefault();
        clearTimeout(delay);
        start();
    });
    section.querySelector(".search").hidden = all.count === 0;
    list.show(all);
}

// The files of a scan's results in `folder`, {lines, progress} handles, each created empty
// unless it was there (it is replaced only when the scan ends well).
async function open_saves(file) {
    const save = {folder, made: []};
    for (const kind of ["lines", "progress"]) {
        const name = saved_name(file.name, kind, "");
        if (!await folder.getFileHandle(name).then(() => true, () => false)) save.made.push(name);
        save[kind] = await folder.getFileHandle(name, {create: true});
    }
    return save;
}

// Removes the files a scan made, when it ends with no results; files that were there are
// left as they were.
function forget_saves(job) {
    if (!job.save) return;
    for (const name of job.save.made) {
        // The stopped worker's hold on the file lasts a moment after it ends.
        const remove = (tries) => job.save.folder.removeEntry(name).catch(() => {
            if (tries > 1) setTimeout(() => remove(tries - 1), forget_retry_ms);
        });
        remove(forget_tries);
    }
}

// How the page names a chosen folder (the browser may give no name).
function folder_words(handle) {
    return handle.name ? `the folder ${handle.name}` : "the chosen folder";
}

function saved_name(name, kind, partial) {
    return `${name}${partial}.${kind === "lines" ? "runs" : "progress"}.txt`;
}

// A scan that failed wrote what it read: its files take a partial name, so that nothing
// partial looks whole; the results become those files.
async function mark_partial(job, data) {
    for (const kind of ["lines", "progress"]) {
        const name = saved_name(job.file.name, kind, ".partial");
        await job.save[kind].move(name);
        data[kind] = await job.save[kind].getFile();
    }
}

function show_results(job, data, note) {
    const section = job.section;
    if (job.save) {
        const saved = section.querySelector(".saved");
        saved.textContent = `Saved in ${folder_words(job.save.folder)}: ${data.lines.name} and ` +
                            `${data.progress.name}.`;
        saved.hidden = false;
    }
    section.querySelector(".count").textContent = data.line_count === 0 ?
        "No runs of letters found." : `${data.line_count.toLocaleString()} lines.`;
    const partial = note ? ".partial" : "";
    offer(section.querySelector(".lines"), data.lines, `${job.file.name}${partial}.runs.txt`);
    offer(section.querySelector(".progress"), data.progress,
          `${job.file.name}${partial}.progress.txt`);
    section.querySelector(".note").textContent = note || "";
    section.querySelector(".note").hidden = !note;
    section.hidden = false;
    set_up_search(section, `${job.file.name}${partial}`,
                  {blob: data.lines, marks: data.marks, mark_every: data.mark_every,
                   count: data.line_count}, job.save && job.save.folder);
}

function finish_job(job) {
    job.worker.terminate();
    if (current === job) current = null;
    $("stop").hidden = true;
    start_next();
}

function start_next() {
    if (current || waiting.length === 0) return;
    scan_file(waiting.shift());
}

async function scan_file(file) {
    // The time shown is the whole wait: from the choice to the results on the page.
    const job = {file, worker: start_worker(), section: new_section(file),
                 started: performance.now(), save: null};
    current = job;
    $("bar").max = Math.max(file.size, 1);
    $("bar").value = 0;
    $("status").textContent = "";
    $("stop").hidden = false;
    const more = waiting.length ? ` (${waiting.length} more waiting)` : "";
    say(file.size === 0 ? "The file is empty." : `Scanning ${file.name}…${more}`, "busy");
    // Every message is checked against its own scan: a scan replaced or stopped meanwhile
    // says nothing more.
    job.worker.onmessage = async (event) => {
        if (current !== job) return;
        const data = event.data;
        if (data.kind === "progress") {
            $("bar").value = data.done;
            const left = data.seconds / data.done * (data.total - data.done);
            $("status").textContent = `${human_bytes(data.done)} of ${human_bytes(data.total)} read` +
                ` · ${data.line_count.toLocaleString()} lines · about ${human_seconds(left)} left`;
        } else if (data.kind === "done") {
            $("bar").value = $("bar").max;
            finish_job(job);
            show_results(job, data);
            const seconds = (performance.now() - job.started) / 1000;
            const rate = data.total / 1e6 / seconds;
            if (!current) {
                $("status").textContent = `${human_bytes(data.total)} read in ${seconds.toFixed(2)} s` +
                    (seconds >= least_timed_seconds ? ` (${rate.toFixed(0)} MB/s)` : "");
                say(data.total === 0 ? `${file.name} is empty: there are no runs of letters.` :
                    `Done: ${file.name}.`, "done");
            }
        } else if (data.kind === "failed") {
            $("status").textContent = data.done === undefined ? "" :
                `${human_bytes(data.done)} of ${human_bytes(data.total)} read`;
            say(`${file.name} could not be read to its end: ${data.message}. ` +
                "Choose it again, or a copy of it.", "error");
            finish_job(job);
            if (data.lines && job.save) {
                try {
                    await mark_partial(job, data);
                } catch (error) {
                    data.lines = null;
                    say(`${file.name} could not be read to its end, and its partial results ` +
                        `could not be renamed: ${error.message || error}.`, "error");
                }
            }
            if (data.lines) {
                show_results(job, data, `Partial: these are the runs of the first ` +
                             `${data.done.toLocaleString("en")} bytes only, where reading stopped.`);
            } else {
                forget_saves(job);
            }
        }
    };
    job.worker.onerror = (event) => {
        if (current !== job) return;
        $("status").textContent = "";
        say(`The scan of ${file.name} stopped: ${event.message || "unknown error"}.`, "error");
        finish_job(job);
        forget_saves(job);
    };
    if (folder) {
        try {
            job.save = await open_saves(file);
        } catch (error) {
            if (current !== job) return;
            say(`The results of ${file.name} cannot be saved in ${folder_words(folder)}: ` +
                `${error.message || error}.`, "error");
            job.section.remove();
            finish_job(job);
            return;
        }
        if (current !== job) {  // stopped meanwhile
            forget_saves(job);
            return;
        }
    }
    job.worker.postMessage({file, save: job.save && {lines: job.save.lines,
                                                     progress: job.save.progress}});
}

// Files are scanned one after another, each with its own results. Newly chosen files come
// first: they stop the scan under way and replace the files still waiting.
function take_files(files) {
    if (files.length === 0) return;
    waiting.length = 0;
    waiting.push(...files);
    if (current) {
        stop_current(`Stopped ${current.file.name} to read the newly chosen files.`);
    }
    start_next();
}

function stop_current(text) {
    const job = current;
    current = null;
    job.worker.terminate();
    job.section.remove();
    forget_saves(job);
    $("stop").hidden = true;
    $("status").textContent = "";
    say(text, "stopped");
}

// Saving as the scan goes needs the browser's folder picker.
if ("showDirectoryPicker" in window) {
    $("save").hidden = false;
    $("save-choose").addEventListener("click", async () => {
        if (folder) {
            folder = null;
            $("save-choose").textContent = "Save the results in a folder as they are found";
            $("save-where").textContent = "The results of files chosen now are kept in memory.";
            return;
        }
        try {
            folder = await window.showDirectoryPicker({id: "letterruns", mode: "readwrite"});
        } catch {
            return;  // no folder chosen
        }
        $("save-choose").textContent = "Keep the results in memory instead";
        $("save-where").textContent = `The results of files chosen now are saved in ` +
                                      `${folder_words(folder)} as they are found.`;
    });
}

$("chooser").addEventListener("change", () => {
    const files = [...$("chooser").files];
    // Emptied, so that choosing the same file again (changed or not) is a new choice.
    $("chooser").value = "";
    take_files(files);
});
$("stop").addEventListener("click", () => {
    if (!current) return;
    const name = current.file.name;
    waiting.length = 0;
    stop_current(`Stopped: ${name} was not scanned to its end, and nothing of it is kept.`);
});
const zone = $("drop-zone");
zone.addEventListener("keydown", (event) => {
    if (event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        $("chooser").click();
    }
});
zone.addEventListener("click", () => $("chooser").click());
for (const name of ["dragenter", "dragover"]) {
    zone.addEventListener(name, (event) => {
        event.preventDefault();
        zone.classList.add("over");
    });
}
for (const name of ["dragleave", "drop"]) {
    zone.addEventListener(name, () => zone.classList.remove("over"));
}
zone.addEventListener("drop", (event) => {
    event.preventDefault();
    take_files([...event.dataTransfer.files]);
});
