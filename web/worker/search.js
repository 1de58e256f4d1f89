// A search: the runs of a view's kind that hold its needle, counted span by span as the scan
// counts the kinds. Only the spans that hold a run of the kind are read.

// Posts the count and marks[s], how many matches come before span s.
async function search(view) {
    if (view.kind === wide_kind) return wide_search(view);
    await picker_for(read_size);
    const {session} = picker;
    const file = view.file;
    const spans = span_count(file.size);
    // Spans left unread hold no match: their marks are filled from the span before.
    const marks = new Float64Array(spans + 1).fill(-1);
    marks[0] = 0;
    let count = 0;
    const report = reporter("searching", file.size, performance.now());
    const ranges = spans_with_runs(file.size, view.marks);
    const {failure} = await walk_spans(session, file, () => {
        count += pick(view, false);
        session.empty();
    }, (span) => {
        marks[span + 1] = count;
    }, report, ranges);
    for (let span = 1; span <= spans; ++span) {
        if (marks[span] < 0) marks[span] = marks[span - 1];
    }
    postMessage({kind: failure ? "search-failed" : "found", failure, count, marks});
}

// The same for wide runs: each match counts in the span of its run's first byte, once the run
// has ended, which may be spans later. Only the spans that hold a byte of a wide run are read.
async function wide_search(view) {
    const session = await wide_picker_for(read_size);
    const file = view.file;
    const spans = span_count(file.size);
    const marks = new Float64Array(spans + 1);
    let count = 0;
    const follower = wide_follower(session.wasm, session.wide, view.needle, view.fold);
    const report = reporter("searching", file.size, performance.now());
    let failure;
    try {
        ({failure} = await walk_spans(session, file, () => {
            follower.stretch((offset, from, to, letters, first, ended, held) => {
                if (!held) return;
                ++marks[Math.floor(offset / span_size) + 1];
                ++count;
            });
            session.empty();
        }, () => {}, report, spans_with_runs(file.size, view.marks, view.cover)));
    } finally {
        follower.free();
    }
    for (let span = 0; span < spans; ++span) marks[span + 1] += marks[span];
    postMessage({kind: failure ? "search-failed" : "found", failure, count, marks});
}
