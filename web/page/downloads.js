// Downloads: the runs shown (a kind, or a search's matches) or the progress log, found again
// in the file by a worker and streamed into a file the person chooses where the browser can
// (showSaveFilePicker), else into a Blob made at that moment.

// Saves what `what` names ("runs" or "progress") of the result's view.
async function download(result, what) {
    const view = result.view;
    const state = result.section.querySelector(".download-state");
    const base = result.file.name;
    const with_offsets = what !== "progress" && result.section.querySelector(".offsets").checked;
    const name = what === "progress" ? `${base}.progress.txt` :
        (view.text ? `${base}.matching` : `${base}.${kind_of(view.kind).file}`) +
        (with_offsets ? ".offsets.txt" : ".txt");
    let handle = null;
    if ("showSaveFilePicker" in window) {
        try {
            handle = await window.showSaveFilePicker({suggestedName: name});
        } catch (error) {
            if (error.name === "AbortError") return;  // no file chosen
            state.textContent = `Not saved: ${error.message || error}.`;
            return;
        }
    }
    const worker = start_worker();
    state.textContent = `Saving ${named(name)}…`;
    worker.onmessage = (event) => {
        const data = event.data;
        if (data.kind === "saving") {
            state.textContent = `Saving ${named(name)}: ` +
                                `${Math.floor(data.done / data.total * 100)}%`;
            return;
        }
        worker.terminate();
        if (data.kind !== "saved") {
            state.textContent = "Not saved.";
            if (data.failure.reason === "other") state.textContent += ` ${data.failure.message}.`;
            else unreadable(result, data.failure);
            return;
        }
        if (data.blob) {
            const link = document.createElement("a");
            link.href = URL.createObjectURL(data.blob);
            link.download = name;
            link.click();
            // The browser has the Blob once the download starts.
            setTimeout(() => URL.revokeObjectURL(link.href), 60000);
        }
        state.textContent = `Saved ${named(handle ? handle.name : name)} ` +
                            `(${human_bytes(data.size)}).`;
    };
    worker.postMessage({download: {file: result.file, kind: view.kind, needle: view.needle,
                                   fold: view.fold, marks: view.marks, cover: result.cover},
                        what, with_offsets, handle});
}

function set_up_downloads(result) {
    const section = result.section;
    section.querySelector(".download").addEventListener("click", () => download(result, "runs"));
    section.querySelector(".progress").addEventListener("click", () => download(result, "progress"));
    // A file too small for a progress line has no log to offer.
    section.querySelector(".checking").hidden = !has_progress_lines(result.file.size);
}
