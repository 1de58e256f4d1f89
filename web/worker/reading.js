// Reading a file, into one buffer used again and again.
// Why a read failed, for the page to put in words: "gone" (moved or deleted), "changed" (the
// browser refuses a file that changed since it was chosen), else the browser's own message.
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

// Reads `file` (a File or Blob) with a BYOB reader into one buffer of `read_size`, used again
// and again, awaiting `use(bytes, read)` with each filled piece in turn and the bytes read
// with it; returns the bytes read and why reading stopped early, if it did. The reading is
// done in this worker: a reader in a worker of its own, handing buffers back and forth,
// stalled for good more often on files of a few GiB (docs/page.md).
async function read_all(file, use) {
    // A small file is read at once.
    if (file.size <= read_size) {
        let bytes;
        try {
            bytes = new Uint8Array(await file.arrayBuffer());
        } catch (error) {
            return {done: 0, failure: read_failure(error)};
        }
        if (bytes.length > 0) await use(bytes, bytes.length);
        return {done: bytes.length, failure: null};
    }
    const reader = file.stream().getReader({mode: "byob"});
    let buffer = new ArrayBuffer(read_size);
    let done = 0;
    try {
        for (;;) {
            let filled = 0;
            let ended = false;
            try {
                while (filled < read_size && !ended) {
                    const {value, done: end} =
                        await reader.read(new Uint8Array(buffer, filled, read_size - filled));
                    if (value) buffer = value.buffer;  // the same memory, handed back
                    ended = end;
                    if (!end) filled += value.byteLength;
                }
            } catch (error) {
                return {done, failure: read_failure(error)};
            }
            if (filled > 0) await use(new Uint8Array(buffer, 0, filled), done + filled);
            done += filled;
            if (ended) return {done, failure: null};
        }
    } finally {
        reader.releaseLock();
    }
}
