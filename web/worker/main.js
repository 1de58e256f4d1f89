// What the page asks of the worker: {scan: file, save}, {rows: view, spans, skip, count, id},
// {search: view}, {download: view, what, with_offsets, handle}, or {ready: true}, to make the
// module ahead of the first rows. A worker that scans stays
// for the next file and one that shows rows for the next rows; the others do one thing and end.
let rows_done = Promise.resolve();
onmessage = (event) => {
    const data = event.data;
    let work;
    if (data.ready) {
        work = module_once();
    } else if (data.scan) {
        work = scan(data.scan, data.save);
    } else if (data.rows) {
        // One at a time: the requests share the session and its buffers across their reads.
        work = rows_done = rows_done.then(() => rows(data.rows, data.spans, data.skip,
                                                     data.count)).then((found) => {
            postMessage({kind: "rows", id: data.id, ...found});
        });
        rows_done = work.catch(() => {});
    } else if (data.search) {
        work = search(data.search);
    } else {
        work = download(data.download, data.what, data.with_offsets, data.handle);
    }
    work.catch((error) => {
        postMessage({kind: "failed", id: data.id,
                     failure: {reason: "other", message: String(error && error.message || error)}});
    });
};
