// Shared by the page's parts: the page's state, words for sizes and times, its live regions.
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

function offer(link, blob, name) {
    if (link.href.startsWith("blob:")) URL.revokeObjectURL(link.href);
    link.href = URL.createObjectURL(blob);
    link.download = name;
    link.textContent = `${link.dataset.label} (${human_bytes(blob.size)})`;
    link.hidden = false;
}
