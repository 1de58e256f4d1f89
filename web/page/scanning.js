// Scanning each chosen file in turn, in the order chosen: its progress and map while it is
// read, its line in the index of files, and its result once done. One worker scans the files
// one after another and stays for the next.

let scan_worker = null;
const the_scan_worker = () => scan_worker || (scan_worker = start_worker());
// A scan stopped or failed ends its worker: the next file starts a fresh one.
function end_scan_worker() {
    if (scan_worker) scan_worker.terminate();
    scan_worker = null;
}

// The index of the files chosen: each one's name, its runs or its state. Shown once it holds
// more than one file.
let index_entries = 0;
function index_entry(file) {
    const item = document.createElement("li");
    const name = document.createElement("bdi");
    name.textContent = visible_name(file.name);
    const state = document.createElement("span");
    state.className = "state";
    item.append(name, " ", state);
    $("index").querySelector("ol").append(item);
    $("index").hidden = ++index_entries < 2;
    const entry = {
        state(text) {
            state.textContent = `· ${text}`;
        },
        // Links the entry to its result.
        link(section) {
            const link = document.createElement("a");
            link.href = `#${section.id}`;
            name.replaceWith(link);
            link.append(name);
        },
    };
    entry.state("waiting");
    return entry;
}

// A result section for `file`, after those before it, its heading filled in once scanned.
function new_section(file) {
    const section = $("result-template").content.firstElementChild.cloneNode(true);
    section.id = `result-${++results_made}`;
    section.querySelector(".name").textContent = visible_name(file.name);
    $("results").append(section);
    return section;
}

// The heading's line after the name: the size, the time the person waited, and the speed when
// the file is large enough for it to mean more than the time it takes to start.
function heading_words(size, seconds) {
    if (size === 0) return "0 bytes";
    const speed = seconds >= least_timed_seconds && size >= least_timed_bytes ?
        `, ${human_rate(size, seconds)}` : "";
    return `${human_bytes(size)}, read in ${seconds.toFixed(2)} s${speed}`;
}

function show_saved(job, partial) {
    const saved = job.section.querySelector(".saved");
    const names = ["lines", "progress"].map((kind) =>
        named(saved_name(job.file.name, kind, partial)));
    saved.textContent = `Saved in ${folder_words(job.save.folder)}: ${names.join(" and ")}` +
                        (partial ? ", the runs of the bytes read before reading stopped." : ".");
    saved.hidden = false;
}

function end_reading() {
    $("bar").hidden = true;
    $("reading-box").hidden = true;
    $("stop").hidden = true;
}

function finish_job(job) {
    job.worker.onmessage = null;
    job.worker.onerror = null;
    if (current === job) current = null;
    end_reading();
    start_next();
}

function start_next() {
    if (current || waiting.length === 0) return;
    const {file, entry, is_folder} = waiting.shift();
    scan_file(file, entry, is_folder);
}

// Where each span's runs are known while the file is read, for the map: one map, started
// anew for each file.
let the_reading_map = null;
function reading_map(file) {
    const marks = new Float64Array(span_count(file.size) + 1);
    if (!the_reading_map) the_reading_map = file_map($("reading-box"), file.size, () => {});
    const map = the_reading_map;
    map.start(file.size);
    let known = 0;
    map.draw(marks.subarray(0, 1));
    return (data) => {
        marks.set(data.marks, data.marks_from);
        known = Math.max(known, data.marks_from + data.marks.length - 1);
        map.draw(marks.subarray(0, known + 1));
    };
}

async function scan_failed(job, data) {
    const file = job.file;
    end_scan_worker();
    finish_job(job);
    // A read that fails at its first byte is of a folder, or of a file gone before its turn.
    const at_start = data.failure.reason === "gone" && !data.done;
    const folder = at_start && await job.is_folder;
    const words = folder ? `${named(file.name)} is a folder. The page reads files, not ` +
        "folders: choose the files in it." :
        at_start ? `${named(file.name)} was moved or deleted before it was read.` :
        unreadable_words(file.name, data.failure, "while it was read");
    job.entry.state(folder ? "a folder, not read" : at_start ? "gone before it was read" :
                    data.failure.reason === "gone" ? "moved or deleted" :
                    data.failure.reason === "changed" ? "changed while read" : "not read");
    if (job.save && data.failure.reason !== "other") {
        try {
            await mark_partial(job);
            show_saved(job, ".partial");
            job.section.querySelector(".note").textContent =
                `${words} Only the runs of the first ${data.done.toLocaleString("en")} bytes, ` +
                "where reading stopped, were saved.";
            job.section.querySelector(".note").hidden = false;
            job.section.querySelector(".scanned").textContent = "not read to its end";
            job.section.hidden = false;
        } catch (error) {
            forget_saves(job);
            job.section.remove();
        }
    } else {
        forget_saves(job);
        job.section.remove();
    }
    if (current) return;
    $("status").textContent = "";
    say(data.failure.reason === "other" ? `The scan of ${named(file.name)} stopped: ` +
        `${data.failure.message}.` : folder ? words :
        `${words} Choose it again to scan it as it is now.`, "error");
}

// Whether the next result to show is the first of the files chosen together: that one is
// scrolled into view, the others are not, so that the page does not jump as they come.
let first_of_choice = true;

// `is_folder` gives whether the file is a folder (folder_check).
async function scan_file(file, entry, is_folder) {
    // The time shown is the whole wait: from the start of its turn to the results on the page.
    const job = {file, entry, is_folder, worker: the_scan_worker(), section: new_section(file),
                 started: performance.now(), save: null};
    the_rows_worker();
    current = job;
    entry.state("reading");
    $("bar").max = Math.max(file.size, 1);
    $("bar").value = 0;
    $("bar").hidden = file.size === 0;
    $("reading-box").hidden = file.size === 0;
    $("status").textContent = "";
    $("stop").hidden = false;
    const more = waiting.length ? ` (${waiting.length} more waiting)` : "";
    say(`Reading ${named(file.name)}…${more}`, "busy");
    const map = reading_map(file);
    // Every message is checked against its own scan: a scan replaced or stopped meanwhile
    // says nothing more.
    job.worker.onmessage = (event) => {
        if (current !== job) return;
        const data = event.data;
        if (data.kind === "progress") {
            $("bar").value = data.done;
            map(data);
            const left = data.seconds / data.done * (data.total - data.done);
            $("status").textContent = `${human_bytes(data.done)} of ${human_bytes(data.total)} ` +
                `read · ${plural(data.counts[every_kind], "run")} · about ${human_seconds(left)} left`;
        } else if (data.kind === "done") {
            const seconds = (performance.now() - job.started) / 1000;
            finish_job(job);
            if (job.save) show_saved(job, "");
            job.section.querySelector(".scanned").textContent = heading_words(data.total, seconds);
            job.section.hidden = false;
            const result = set_up_result(job.section, file, data);
            entry.link(job.section);
            const wide = data.counts[wide_kind];
            entry.state(data.total === 0 ? "no bytes" : plural(data.counts[every_kind], "run") +
                        (wide > 0 ? ` and ${wide.toLocaleString()} of Windows text` : ""));
            document.body.classList.add("has-results");
            if (!current) {
                $("status").textContent = "";
                say(data.total === 0 ? no_bytes_words(file.name) :
                    !has_runs(data.counts) ? `${named(file.name)} holds no runs of letters.` :
                    `Done: ${named(file.name)}.`, has_runs(data.counts) ? "done" : "");
            }
            if (first_of_choice) result.section.scrollIntoView({block: "nearest"});
            first_of_choice = false;
        } else {
            scan_failed(job, data);
        }
    };
    job.worker.onerror = (event) => {
        if (current !== job) return;
        scan_failed(job, {failure: {reason: "other", message: event.message || "unknown error"}});
    };
    if (folder) {
        try {
            job.save = await open_saves(file);
        } catch (error) {
            if (current !== job) return;
            say(`The runs of ${named(file.name)} cannot be saved in ${folder_words(folder)}: ` +
                `${error.message || error}.`, "error");
            job.section.remove();
            entry.state("not saved");
            finish_job(job);
            return;
        }
        if (current !== job) {  // stopped meanwhile
            forget_saves(job);
            return;
        }
    }
    job.worker.postMessage({scan: file, save: job.save && {lines: job.save.lines,
                                                           progress: job.save.progress}});
}

// Files are scanned one after another, in the order chosen, each with its own results. Newly
// chosen files stop the scan under way and replace the files still waiting. `folders` says
// which are folders, where that is known (a drop).
function take_files(files, folders = []) {
    if (files.length === 0) return;
    for (const left of waiting) left.entry.state("not read: other files were chosen");
    waiting.length = 0;
    first_of_choice = true;
    waiting.push(...files.map((file, i) => ({file, entry: index_entry(file),
                                             is_folder: folder_check(file, folders[i])})));
    if (current) {
        stop_current(`Stopped ${named(current.file.name)} to read the newly chosen files.`);
    }
    start_next();
}

function stop_current(text) {
    const job = current;
    current = null;
    end_scan_worker();
    job.section.remove();
    job.entry.state("stopped");
    forget_saves(job);
    end_reading();
    $("status").textContent = "";
    say(text, "stopped");
}
