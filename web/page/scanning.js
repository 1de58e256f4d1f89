// Scanning each chosen file in turn, its progress, and its results once done.
// A result section for `file`, newest first.
function new_section(file) {
    const section = $("result-template").content.firstElementChild.cloneNode(true);
    section.querySelector(".name").textContent = `${file.name}, ${human_bytes(file.size)}`;
    $("results").prepend(section);
    return section;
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
