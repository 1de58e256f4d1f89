// Reading a file in a worker of its own, into buffers in turn.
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

// Whether `file` is still as it was chosen, after it was read whole: a file deleted or moved
// while it was read is still read to its end, and one that grew gives its first size.
async function still_there(file) {
    const {failure} = await read_stretch(file, Math.max(file.size - 1, 0), file.size);
    return failure || null;
}

// The reader, a worker of its own so that the file is read while the last piece is scanned:
// it fills the buffers it is given, each in turn, and hands each over filled; the scan hands
// it back when done with it. Messages: {buffer, filled} for a piece, {ended: true} at the
// end, {failure} when a read failed (the buffer it was filling is lost with it).
function reader_main() {
    const free = [];
    let waiting_for_buffer = null;
    const next_buffer = () => free.length ? Promise.resolve(free.shift()) :
        new Promise((take) => { waiting_for_buffer = take; });
    const read = async (file) => {
        const reader = file.stream().getReader({mode: "byob"});
        for (;;) {
            let buffer = await next_buffer();
            const size = buffer.byteLength;
            let filled = 0;
            let ended = false;
            try {
                while (filled < size && !ended) {
                    const {value, done} =
                        await reader.read(new Uint8Array(buffer, filled, size - filled));
                    if (value) buffer = value.buffer;  // the same memory, handed back
                    ended = done;
                    if (!done) filled += value.byteLength;
                }
            } catch (error) {
                postMessage({failure: {name: error && error.name,
                                       message: String(error && error.message || error)}});
                return;
            }
            if (filled > 0) postMessage({buffer, filled}, [buffer]);
            if (ended) {
                postMessage({ended: true});
                return;
            }
        }
    };
    onmessage = (event) => {
        const {file, buffers} = event.data;
        for (const buffer of buffers) {
            if (waiting_for_buffer) {
                waiting_for_buffer(buffer);
                waiting_for_buffer = null;
            } else {
                free.push(buffer);
            }
        }
        if (file) read(file);
    };
}

// Reads `file` (a File or Blob) with the reader in `read_buffers` buffers, used again and
// again, awaiting `use(bytes, read)` with each filled piece in turn and the bytes read with
// it; returns the bytes read and why reading stopped early, if it did.
async function read_all(file, use) {
    // A small file is read at once, with no reader to start.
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
    const source = `(${reader_main.toString()})();`;
    const url = URL.createObjectURL(new Blob([source], {type: "text/javascript"}));
    const reader = new Worker(url);
    URL.revokeObjectURL(url);
    const arrived = [];
    let wake = null;
    reader.onmessage = (event) => {
        arrived.push(event.data);
        if (wake) wake();
    };
    reader.onerror = (event) => {
        arrived.push({failure: {message: event.message || "the reader stopped"}});
        if (wake) wake();
    };
    const buffers = Array.from({length: read_buffers}, () => new ArrayBuffer(read_size));
    reader.postMessage({file, buffers}, buffers);
    let done = 0;
    try {
        for (;;) {
            while (arrived.length === 0) await new Promise((woken) => { wake = woken; });
            wake = null;
            const piece = arrived.shift();
            if (piece.ended) return {done, failure: null};
            if (piece.failure) return {done, failure: read_failure(piece.failure)};
            await use(new Uint8Array(piece.buffer, 0, piece.filled), done + piece.filled);
            done += piece.filled;
            reader.postMessage({buffers: [piece.buffer]}, [piece.buffer]);
        }
    } finally {
        reader.terminate();
    }
}

