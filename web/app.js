// The page: choosing or dropping a file, the progress bar, the first lines, the downloads.
"use strict";

const $ = (id) => document.getElementById(id);
const preview_lines = 100;
let worker = null;
let links = [];

function human_bytes(count) {
    const units = ["bytes", "KiB", "MiB", "GiB", "TiB"];
    let value = count;
    let unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
        value /= 1024;
        ++unit;
    }
    return unit === 0 ? `${count} bytes` : `${value.toFixed(1)} ${units[unit]}`;
}

function human_seconds(seconds) {
    if (!isFinite(seconds)) return "…";
    if (seconds < 1) return "under a second";
    if (seconds < 90) return `${Math.round(seconds)} s`;
    return `${Math.round(seconds / 60)} min`;
}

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

function reset() {
    for (const url of links) URL.revokeObjectURL(url);
    links = [];
    $("results").hidden = true;
    $("preview").textContent = "";
    $("bar").value = 0;
    $("status").textContent = "";
}

function offer(id, blob, name) {
    const url = URL.createObjectURL(blob);
    links.push(url);
    const link = $(id);
    link.href = url;
    link.download = name;
    link.textContent = `${link.dataset.label} (${human_bytes(blob.size)})`;
}

function scan_file(file) {
    if (worker) worker.terminate();
    reset();
    $("file-name").textContent = `${file.name}, ${human_bytes(file.size)}`;
    $("bar").max = Math.max(file.size, 1);
    $("stop").hidden = false;
    say(file.size === 0 ? "The file is empty." : "Scanning…", "busy");
    worker = start_worker();
    worker.onmessage = async (event) => {
        const data = event.data;
        if (data.kind === "progress") {
            $("bar").value = data.done;
            const left = data.seconds / data.done * (data.total - data.done);
            $("status").textContent = `${human_bytes(data.done)} of ${human_bytes(data.total)} read` +
                ` · ${data.line_count.toLocaleString()} lines · about ${human_seconds(left)} left`;
        } else if (data.kind === "done") {
            $("stop").hidden = true;
            $("bar").value = $("bar").max;
            const rate = data.total / 1e6 / Math.max(data.seconds, 1e-6);
            $("status").textContent = `${human_bytes(data.total)} read in ${data.seconds.toFixed(2)} s` +
                (data.total > 0 ? ` (${rate.toFixed(0)} MB/s, ${data.kernel} kernel)` : "");
            const text = new TextDecoder("utf-8").decode(await data.preview.arrayBuffer());
            const shown = text.split("\n").slice(0, preview_lines);
            if (shown.length && shown[shown.length - 1] === "") shown.pop();
            $("preview").textContent = shown.join("\n");
            $("count").textContent = data.line_count === 0 ? "No runs of letters found." :
                `${data.line_count.toLocaleString()} lines` +
                (data.line_count > shown.length ? `; the first ${shown.length} are shown.` : ".");
            offer("download-lines", data.lines, `${file.name}.runs.txt`);
            offer("download-progress", data.progress, `${file.name}.progress.txt`);
            $("results").hidden = false;
            say(data.total === 0 ? "The file is empty: there are no runs and no progress lines." :
                "Done.", "done");
            worker.terminate();
            worker = null;
        } else if (data.kind === "failed") {
            $("stop").hidden = true;
            say(`Reading the file failed: ${data.message}. Choose it again, or try a copy of it.`, "error");
            worker.terminate();
            worker = null;
        }
    };
    worker.onerror = (event) => {
        $("stop").hidden = true;
        say(`The scanner stopped: ${event.message || "unknown error"}.`, "error");
    };
    worker.postMessage({file});
}

$("chooser").addEventListener("change", () => {
    if ($("chooser").files.length) scan_file($("chooser").files[0]);
});
$("stop").addEventListener("click", () => {
    if (worker) worker.terminate();
    worker = null;
    $("stop").hidden = true;
    say("Stopped.", "error");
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
    if (event.dataTransfer.files.length) scan_file(event.dataTransfer.files[0]);
});
