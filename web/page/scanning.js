// Scanning each chosen file in turn: its progress and map while it is read, and its result
// once done.

// A result section for `file`, newest first, named with the time of its scan so that two
// scans of one file can be told apart.
function new_section(file) {
    const section = $("result-template").content.firstElementChild.cloneNode(true);
    section.querySelector(".name").textContent = `${file.name}, ${human_bytes(file.size)}`;
    section.querySelector(".scanned").textContent =
        `scanned at ${new Date().toLocaleTimeString()}`;
    $("results").prepend(section);
    return section;
}

function show_saved(job, partial) {
    const saved = job.section.querySelector(".saved");
    const names = ["lines", "progress"].map((kind) => saved_name(job.file.name, kind, partial));
    saved.textContent = `Saved in ${folder_words(job.save.folder)}: ${names.join(" and ")}` +
                        (partial ? ", the runs of the bytes read before reading stopped." : ".");
    saved.hidden = false;
}

function end_reading() {
    $("bar").hidden = true;
    $("reading-map").hidden = true;
    $("stop").hidden = true;
}

function finish_job(job) {
    job.worker.terminate();
    if (current === job) current = null;
    end_reading();
    start_next();
}

function start_next() {
    if (current || waiting.length === 0) return;
    scan_file(waiting.shift());
}

// Where each group's runs are known while the file is read, for the map.
function reading_map(file) {
    const marks = new Float64Array(Math.ceil(file.size / group_size) + 1);
    const map = file_map($("reading-map"), file.size, () => {});
    let known = 0;
    return (data) => {
        marks.set(data.marks, data.marks_from);
        known = Math.max(known, data.marks_from + data.marks.length - 1);
        map.draw(marks.subarray(0, known + 1));
    };
}

async function scan_failed(job, data) {
    const file = job.file;
    finish_job(job);
    const words = unreadable_words(file.name, data.failure, "while it was read");
    if (job.save && data.failure.reason !== "other") {
        try {
            await mark_partial(job);
            show_saved(job, ".partial");
            job.section.querySelector(".note").textContent =
                `${words} Only the runs of the first ${data.done.toLocaleString("en")} bytes, ` +
                "where reading stopped, were saved.";
            job.section.querySelector(".note").hidden = false;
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
    say(data.failure.reason === "other" ? `The scan of ${file.name} stopped: ` +
        `${data.failure.message}.` : `${words} Choose it again to scan it as it is now.`, "error");
}

async function scan_file(file) {
    // The time shown is the whole wait: from the choice to the results on the page.
    const job = {file, worker: start_worker(), section: new_section(file),
                 started: performance.now(), save: null};
    current = job;
    $("bar").max = Math.max(file.size, 1);
    $("bar").value = 0;
    $("bar").hidden = file.size === 0;
    $("reading-map").hidden = file.size === 0;
    $("status").textContent = "";
    $("stop").hidden = false;
    const more = waiting.length ? ` (${waiting.length} more waiting)` : "";
    say(`Reading ${file.name}…${more}`, "busy");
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
                `read · ${plural(data.counts[0], "run")} · about ${human_seconds(left)} left`;
        } else if (data.kind === "done") {
            finish_job(job);
            if (job.save) show_saved(job, "");
            job.section.hidden = false;
            const result = set_up_result(job.section, file, data);
            document.body.classList.add("has-results");
            const seconds = (performance.now() - job.started) / 1000;
            if (!current) {
                $("status").textContent = data.total === 0 ? "" : `${human_bytes(data.total)} read in ` +
                    `${seconds.toFixed(2)} s` +
                    (seconds >= least_timed_seconds && data.total >= least_timed_bytes ?
                     ` (${human_rate(data.total, seconds)})` : "");
                say(data.total === 0 ? `${file.name} is empty: it holds no runs.` :
                    data.counts[0] === 0 ? `${file.name} holds no runs of letters.` :
                    `Done: ${file.name}.`, data.counts[0] === 0 ? "" : "done");
            }
            result.section.scrollIntoView({block: "nearest"});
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
            say(`The runs of ${file.name} cannot be saved in ${folder_words(folder)}: ` +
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
    job.worker.postMessage({scan: file, save: job.save && {lines: job.save.lines,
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
    end_reading();
    $("status").textContent = "";
    say(text, "stopped");
}
