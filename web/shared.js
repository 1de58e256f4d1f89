// Shared by the page and its workers, joined at the head of both: the chunk, the span, and the
// kinds of run a person can choose.
"use strict";

// The program reads its input in chunks of this many bytes, and a run never crosses a chunk's
// border (LETTERRUNS_CHUNK_SIZE).
const chunk_size = 511;
// A span is this many chunks of a file: the scan marks how many runs of each kind come before
// every span, and rows, searches and downloads read again only the spans that hold what they
// want. Few enough bytes to scan again in well under a millisecond to show a row.
const span_chunks = 256;
const span_size = chunk_size * span_chunks;
const span_count = (size) => Math.ceil(size / span_size);

// The kinds of run, in the order the page offers them. `number` is how web/module.cpp numbers
// the kind; `label` what the page calls it; `file` the name its download ends in. A new kind
// of the program's lines is a row here and a case in module.cpp's of_kind. `words` is the
// label inside a sentence. Windows text is not picked from the program's lines: its runs come
// from the library's wide calls (the wide kind below).
const run_kinds = [
    {number: 2, label: "Readable text", words: "readable text", file: "readable-runs"},
    {number: 1, label: "English letters only", words: "English letters only", file: "ascii-runs"},
    {number: 0, label: "Every run", words: "every run", file: "runs"},
    {number: 3, label: "Windows text (UTF-16)", words: "Windows text (UTF-16)", file: "wide-runs"},
];
const kind_count = run_kinds.length;
// The kinds picked from the program's lines are numbered from 0 to line_kinds - 1.
const line_kinds = 3;
// Wide runs: UTF-16LE letters at either alignment, with no chunks and no longest run. A run
// belongs to the span that holds its first byte; its text may go on into the spans after.
const wide_kind = 3;
// A row shows this many of a wide run's letters at most, then "…"; downloads hold every letter.
const longest_shown = 1024;
// The kind a file opens on when most of its runs are not readable text.
const readable_kind = 2;
const every_kind = 0;
const kind_of = (number) => run_kinds.find((kind) => kind.number === number);
// The longest run a line holds: no search text longer than this can match a run of the
// program's lines.
const longest_run = 54;
