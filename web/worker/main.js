// What the page asks of the worker.
onmessage = (event) => {
    const {file, save, lines, needle, fold} = event.data;
    const work = file ? scan(file, save) : search(lines, needle, fold, save);
    work.catch((error) => {
        postMessage({kind: file ? "failed" : "search-failed",
                     message: String(error && error.message || error)});
    });
};
