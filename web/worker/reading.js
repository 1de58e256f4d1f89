// Reading a file, into one buffer used again and again.
// Why a read failed, for the page to put in words: "gone" (moved or deleted, or a folder),
// "changed" (the browser refuses a file that changed since it was chosen), "stalled" (the
// browser gave nothing for a while, however often asked), else the browser's own message.
function read_failure(error) {
    const name = error && error.name;
    const message = String(error && error.message || error);
    if (name === "NotFoundError") return {reason: "gone", message};
    if (name === "NotReadableError" || name === "NetworkError" || /network error/i.test(message)) {
        return {reason: "changed", message};
    }
    return {reason: "other", message};
}

// The bytes of `file` from `from` to `to`, or the failure of reading them.
async function read_stretch(file, from, to) {
    try {
        return {bytes: new Uint8Array(await file.slice(from, to).arrayBuffer())};
    } catch (error) {
        return {failure: read_failure(error)};
    }
}

// The same, where fewer bytes than asked for mean the file changed since it was scanned.
async function read_whole(file, from, to) {
    const read = await read_stretch(file, from, to);
    if (!read.failure && read.bytes.length !== to - from) return {failure: {reason: "changed"}};
    return read;
}

// Whether `file` is still as it was chosen, after it was read whole: a file deleted or moved
// while it was read is still read to its end, and one that grew gives its first size.
async function still_there(file) {
    const {failure} = await read_stretch(file, Math.max(file.size - 1, 0), file.size);
    return failure || null;
}

// A read that gives nothing for this long has stalled: Chromium's stream of a file of a few
// GiB now and then never answers again, on a loaded machine. The stream is then given up and
// the file read on from where it was, in a new stream of the rest, up to `stall_tries` times
// in a row.
const stall_ms = 5000;
const stall_tries = 3;
const stalled = Symbol("stalled");
function in_time(promise) {
    let timer = 0;
    const late = new Promise((answer) => {
        timer = setTimeout(() => answer(stalled), stall_ms);
    });
    return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Fills `buffer` from `reader`, a BYOB reader: gives the buffer (the same memory, handed
// back), the bytes in it and whether the stream ended, or `stalled`.
async function fill(reader, buffer) {
    let filled = 0;
    while (filled < buffer.byteLength) {
        const got = await in_time(reader.read(new Uint8Array(buffer, filled,
                                                             buffer.byteLength - filled)));
        if (got === stalled) return stalled;
        if (got.value) buffer = got.value.buffer;
        if (got.done) return {buffer, filled, ended: true};
        filled += got.value.byteLength;
    }
    return {buffer, filled, ended: false};
}

// Reads `file` (a File or Blob) with a BYOB reader into one buffer of `read_size`, used again
// and again, awaiting `use(bytes, read)` with each filled piece in turn and the bytes read
// with it; returns the bytes read and why reading stopped early, if it did. A piece whose
// stream stalls is read again from its start in a new one. The reading is done in this
// worker: a reader in a worker of its own, handing buffers back and forth, stalled for good
// more often on files of a few GiB (docs/page.md).
async function read_all(file, use) {
    const stalled_failure = {reason: "stalled", message: `no bytes came for ${stall_ms / 1000} s`};
    // A small file is read at once. A file whose size says 0 gives no bytes, but one moved or
    // deleted still fails.
    for (let tries = 1; file.size <= read_size; ++tries) {
        let got;
        try {
            got = await in_time(file.arrayBuffer());
        } catch (error) {
            return {done: 0, failure: read_failure(error)};
        }
        if (got !== stalled) {
            if (got.byteLength > 0) await use(new Uint8Array(got), got.byteLength);
            return {done: got.byteLength, failure: null};
        }
        if (tries === stall_tries) return {done: 0, failure: stalled_failure};
    }
    let buffer = new ArrayBuffer(read_size);
    let done = 0;
    for (let tries = 1; ; ++tries) {
        const reader = (done === 0 ? file : file.slice(done)).stream().getReader({mode: "byob"});
        for (;;) {
            let got;
            try {
                got = await fill(reader, buffer);
            } catch (error) {
                return {done, failure: read_failure(error)};
            }
            if (got === stalled) break;
            buffer = got.buffer;
            tries = 1;
            if (got.filled > 0) await use(new Uint8Array(buffer, 0, got.filled), done + got.filled);
            done += got.filled;
            if (got.ended) return {done, failure: null};
        }
        // The stalled read keeps the buffer it was given.
        reader.cancel().catch(() => {});
        buffer = new ArrayBuffer(read_size);
        if (tries === stall_tries) {
            return {done, failure: stalled_failure};
        }
    }
}
