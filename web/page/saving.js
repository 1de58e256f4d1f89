// Saving the runs and the progress lines in a folder the person chose, as they are found: a
// secondary choice, for keeping the program's output of very large files on disk.

// A stopped scan's files are removed when the browser lets go of them.
const forget_tries = 20;
const forget_retry_ms = 100;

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
    return handle.name ? `the folder ${named(handle.name)}` : "the chosen folder";
}

function saved_name(name, kind, partial) {
    return `${name}${partial}.${kind === "lines" ? "runs" : "progress"}.txt`;
}

// A scan that failed wrote what it read: its files take a partial name, so that nothing
// partial looks whole.
async function mark_partial(job) {
    for (const kind of ["lines", "progress"]) {
        await job.save[kind].move(saved_name(job.file.name, kind, ".partial"));
    }
}


// Saving as the scan goes needs the browser's folder picker.
const save_words = "Also save the runs in a folder as they are found";
if ("showDirectoryPicker" in window) {
    $("save").hidden = false;
    $("save-choose").addEventListener("click", async () => {
        if (folder) {
            folder = null;
            $("save-choose").textContent = save_words;
            $("save-where").textContent = "";
            return;
        }
        try {
            folder = await window.showDirectoryPicker({id: "letterruns", mode: "readwrite"});
        } catch {
            return;  // no folder chosen
        }
        $("save-choose").textContent = "Stop saving in the folder";
        $("save-where").textContent = `The runs of files chosen now are saved in ` +
                                      `${folder_words(folder)} as they are found.`;
    });
}
