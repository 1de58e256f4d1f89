// The page: choosing or dropping files, the progress bar, each file's results and downloads.
"use strict";

const $ = (id) => document.getElementById(id);
const preview_lines = 100;
// The scan under way, {worker, file, section}, or null; and the files waiting their turn.
let current = null;
const waiting = [];
// Speed is shown only for scans long enough to time.
const least_timed_seconds = 0.05;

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
    link.href = URL.createObjectURL(blob);
    link.download = name;
    link.textContent = `${link.dataset.label} (${human_bytes(blob.size)})`;
    link.hidden = false;
}

async function show_results(job, data, note) {
    const section = job.section;
    const text = new TextDecoder("utf-8").decode(await data.preview.arrayBuffer());
    const shown = text.split("\n").slice(0, preview_lines);
    if (shown.length && shown[shown.length - 1] === "") shown.pop();
    section.querySelector(".preview").textContent = shown.join("\n");
    section.querySelector(".preview").hidden = shown.length === 0;
    section.querySelector(".count").textContent = data.line_count === 0 ?
        "No runs of letters found." :
        `${data.line_count.toLocaleString()} lines` +
        (data.line_count > shown.length ? `; the first ${shown.length} are shown.` : ".");
    const partial = note ? ".partial" : "";
    offer(section.querySelector(".lines"), data.lines, `${job.file.name}${partial}.runs.txt`);
    offer(section.querySelector(".progress"), data.progress,
          `${job.file.name}${partial}.progress.txt`);
    section.querySelector(".note").textContent = note || "";
    section.querySelector(".note").hidden = !note;
    section.hidden = false;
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

function scan_file(file) {
    // The time shown is the whole wait: from the choice to the results on the page.
    const job = {file, worker: start_worker(), section: new_section(file),
                 started: performance.now()};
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
            await show_results(job, data);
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
            if (data.lines) {
                await show_results(job, data, `Partial: these are the runs of the first ` +
                                   `${data.done.toLocaleString("en")} bytes only, where ` +
                                   "reading stopped.");
            }
        }
    };
    job.worker.onerror = (event) => {
        if (current !== job) return;
        $("status").textContent = "";
        say(`The scan of ${file.name} stopped: ${event.message || "unknown error"}.`, "error");
        finish_job(job);
    };
    job.worker.postMessage({file});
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
    $("stop").hidden = true;
    $("status").textContent = "";
    say(text, "stopped");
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
