// Shared by the page's parts: the page's state, words for sizes and times, its live regions,
// and the worker that does the work.
"use strict";

const $ = (id) => document.getElementById(id);
// The scan under way, {worker, file, section, save, entry}, or null; and the files waiting
// their turn, each {file, entry}.
let current = null;
const waiting = [];
// The folder the person chose to save results in as they are found, or null.
let folder = null;
// Speed is shown only for scans long enough to time, of files large enough for it to mean
// more than the time it takes to start.
const least_timed_seconds = 0.05;
const least_timed_bytes = 1 << 20;
// A result's live region speaks at most once a second.
const least_announce_ms = 1000;

const units = ["bytes", "KiB", "MiB", "GiB", "TiB"];
function human_bytes(count) {
    let value = count;
    let unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
        value /= 1024;
        ++unit;
    }
    return unit === 0 ? `${count.toLocaleString()} bytes` : `${value.toFixed(1)} ${units[unit]}`;
}

const mib = 1 << 20;
const human_rate = (bytes, seconds) => `${(bytes / mib / seconds).toFixed(0)} MiB/s`;

function human_seconds(seconds) {
    if (!isFinite(seconds)) return "…";
    if (seconds < 1.5) return "a second";
    if (seconds < 90) return `${Math.round(seconds)} s`;
    return `${Math.round(seconds / 60)} min`;
}

// A file's name as the page shows it: its control characters, bidirectional ones among them,
// as their code points, so that none is hidden; and in a sentence, isolated from the words
// around it (FSI ... PDI), so that a name's right-to-left letters cannot reorder them. Names
// standing alone are put in <bdi> elements.
const control_characters = /[\u0000-\u001F\u007F-\u009F\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;
const visible_name = (name) => name.replace(control_characters, (character) =>
    `[U+${character.codePointAt(0).toString(16).toUpperCase().padStart(4, "0")}]`);
const named = (name) => `\u2068${visible_name(name)}\u2069`;

// The program writes a progress line only after a chunk that brings the count of bytes read
// to a multiple of 133: the first full chunk to do so is the 19th.
const progress_every = 133;
const has_progress_lines = (size) => size >= 19 * chunk_size ||
    (size > 0 && size % progress_every === 0);

const plural = (count, word) => `${count.toLocaleString()} ${word}${count === 1 ? "" : "s"}`;

// The message is the page's live region: it changes only when a scan starts or ends. The end
// of a scan that has results is only spoken: its result's heading shows it.
function say(text, kind) {
    const message = $("message");
    message.textContent = text;
    message.className = kind === "done" ? "visually-hidden" : kind || "";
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

// Why a file cannot be read, in plain words: `when` is "while it was read" or "since it was
// scanned".
function unreadable_words(file_name, failure, when) {
    const name = named(file_name);
    if (failure.reason === "gone") return `${name} was moved or deleted ${when}.`;
    if (failure.reason === "changed") {
        return `${name} changed on disk ${when} (it grew, shrank or was written over), and ` +
               "the browser no longer lets this page read it.";
    }
    if (failure.reason === "stalled") {
        return `The browser stopped giving the bytes of ${name} ${when}, and asking again ` +
               `did not help (${failure.message}).`;
    }
    return `${name} could not be read: ${failure.message}.`;
}

// What the page says of a file that gave no bytes: its size says 0, which is true of an empty
// file and of special files too, whose bytes the browser does not read.
const no_bytes_words = (name) => `${named(name)} gave no bytes: the browser says its size ` +
    "is 0. It is empty, or a special file (of /proc, a pipe or a device) that the browser " +
    "cannot read.";

// Whether a chosen file is a folder: the browser gives a folder as a File that fails to read
// at once. A dropped one says what it is.
function folder_check(file, is_folder = false) {
    if (is_folder) return Promise.resolve(true);
    return (file.size === 0 ? file : file.slice(0, 1)).arrayBuffer().then(
        () => false, (error) => error.name === "NotFoundError");
}
