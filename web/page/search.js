// The search of a result's runs: a worker of its own scans again the spans that hold runs of
// the chosen kind and counts, span by span, those that hold the text; the list then shows
// them. The live region says what is found, never the text searched for.

// A search starts once typing pauses this long.
const search_delay_ms = 250;

// Starts the search of the result's text and kind anew (or shows all the runs of the kind
// when there is no text), stopping the one under way.
function search_again(result) {
    const section = result.section;
    const text = section.querySelector(".query").value;
    const fold = section.querySelector(".fold").checked;
    const kind = result.kind;
    if (result.searching) result.searching.terminate();
    result.searching = null;
    const all = {kind, needle: new Uint8Array(0), fold, text: "", marks: result.marks[kind],
                 count: result.counts[kind]};
    if (text === "") {
        result.announce("");
        result.view = all;
        show_view(result);
        return;
    }
    // A wide run's text is its code units' low bytes, so it is searched for in Latin-1.
    const wide = kind === wide_kind;
    const needle = wide ? latin1_bytes(text) : new TextEncoder().encode(text);
    const of_kind = runs_of(kind);
    // A text with a character no run holds, or longer than any run of the program's lines, is
    // held by none: no need to read the file.
    const none = needle === null ?
        "No run holds it: a run of Windows text holds only characters up to U+00FF." :
        !needle.every(is_letter_byte) ?
        "No run holds it: runs hold only letters, never a space, digit or punctuation." :
        !wide && needle.length > longest_run ?
        `No run holds it: no run is longer than ${longest_run} letters.` : "";
    if (none) {
        result.announce(none);
        result.view = {...all, needle: needle || new Uint8Array(0), text,
                       marks: new Float64Array(all.marks.length), count: 0};
        show_view(result);
        return;
    }
    if (fold) {
        needle.forEach((byte, i) => {
            if (byte >= 65 && byte <= 90) needle[i] = byte + 32;
        });
    }
    const worker = start_worker();
    result.searching = worker;
    result.announce(`Searching the ${of_kind}…`);
    worker.onmessage = (event) => {
        if (result.searching !== worker) return;
        const data = event.data;
        if (data.kind === "searching") {
            result.announce(`Searching the ${of_kind}: ` +
                            `${Math.floor(data.done / Math.max(data.total, 1) * 100)}%`);
            return;
        }
        worker.terminate();
        result.searching = null;
        if (data.kind !== "found") {
            if (data.failure.reason === "other") {
                result.announce(`The search could not be done: ${data.failure.message}.`);
            } else {
                result.announce("");
                unreadable(result, data.failure);
            }
            return;
        }
        result.announce(data.count === 0 ? `None of the ${of_kind} holds it.` :
            `${data.count.toLocaleString()} of ${result.counts[kind].toLocaleString()} ` +
            `${of_kind} hold it.`);
        result.view = {kind, needle, fold, text, marks: data.marks, count: data.count};
        show_view(result);
    };
    worker.postMessage({search: {file: result.file, kind, needle, fold, marks: all.marks,
                                 cover: result.cover}});
}

// The letter bytes, those of every kind's runs: A-Z, a-z, and any byte from 0x80 up.
const is_letter_byte = (byte) => (byte >= 65 && byte <= 90) || (byte >= 97 && byte <= 122) ||
    byte >= 0x80;

// The Latin-1 bytes of `text`, or null when it holds a character past U+00FF.
function latin1_bytes(text) {
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) {
        const code = text.charCodeAt(i);
        if (code > 0xFF) return null;
        bytes[i] = code;
    }
    return bytes;
}

function set_up_search(result) {
    const section = result.section;
    // The line shows each word as it comes, beside the list it counts; its live region speaks
    // at most once a second.
    const line = section.querySelector(".found");
    const speak = announcer(section.querySelector(".found-said"));
    result.announce = (text) => {
        line.textContent = text;
        speak(text);
    };
    let delay = 0;
    const soon = () => {
        clearTimeout(delay);
        delay = setTimeout(() => search_again(result), search_delay_ms);
    };
    section.querySelector(".query").addEventListener("input", soon);
    section.querySelector(".fold").addEventListener("change", soon);
    section.querySelector(".search").addEventListener("submit", (event) => {
        event.preventDefault();
        clearTimeout(delay);
        search_again(result);
    });
}
