// A search: the runs of a view's kind that hold its needle, counted span by span as the scan
// counts the kinds. Only the spans that hold a run of the kind are read.

// Posts the count and marks[s], how many matches come before span s.
async function search(view) {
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
