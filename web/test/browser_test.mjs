// The page in Debian's Chromium, served on 127.0.0.1 and opened as a file: several files are
// chosen, and each download must be byte for byte what the native program writes; the rows
// shown, each kind of run, searches and the map's jumps against the program's lines, on dense
// files and on sparse ones of 128 MiB and over 4 GiB; the rows and the context view by
// keyboard; then what a person meets: a second file chosen as the first finishes, the same
// file chosen again after it changed, a file that changes while it is read or after its scan,
// several files at once, the zero cases. Each state is photographed at 1280 and 390 px, light
// and dark, and checked there by axe-core.
// Windows text (UTF-16) is checked against the wide model in tests/ on seeded files with runs
// of both alignments across span borders, and on a Windows program where one is given.
//   node browser_test.mjs PAGE PROGRAM CORPUS_GEN SCRATCH_DIR WIDE_MODEL [WINDOWS_PROGRAM]
import {spawnSync} from "node:child_process";
import {createServer} from "node:http";
import {appendFileSync, closeSync, existsSync, ftruncateSync, mkdirSync, openSync, readFileSync,
        readSync, truncateSync, unlinkSync, writeFileSync, writeSync} from "node:fs";
import {createRequire} from "node:module";
import {join, resolve} from "node:path";
import {pathToFileURL} from "node:url";

const [page_path, program, corpus_gen, scratch, wide_model, windows_program] =
    process.argv.slice(2).map((p) => resolve(p));
const chromium_path = process.env.CHROMIUM || "/usr/bin/chromium";
if (!existsSync(chromium_path)) {
    console.log(`browser test SKIPPED: ${chromium_path} not found (Debian package chromium)`);
    process.exit(77);
}
let chromium;
let axe_source;
try {
    ({chromium} = await import("playwright-core"));
    axe_source = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
} catch {
    console.log("browser test SKIPPED: playwright-core or axe-core is not installed " +
                "(npm ci --prefix web/test)");
    process.exit(77);
}
mkdirSync(scratch, {recursive: true});

// The inputs: one over 100 MiB, one of high bytes with CR LF line ends, an empty one.
function seeded(family, seed, size) {
    const made = spawnSync(corpus_gen, [family, String(seed), String(size)],
                           {maxBuffer: size + 1024, encoding: "buffer"});
    if (made.status !== 0) throw new Error(`corpus_gen failed: ${made.stderr}`);
    return made.stdout;
}
function high_bytes_crlf() {
    const bytes = [];
    let state = 7;
    for (let i = 0; i < 300000; ++i) {
        state = (state * 1103515245 + 12345) >>> 0;
        const pick = state >>> 24;
        if (pick < 8) bytes.push(13, 10);
        else if (pick < 16) bytes.push(0x1A);
        else if (pick < 140) bytes.push(0x80 + (state >>> 8) % 128);
        else bytes.push(65 + (state >>> 16) % 58);
    }
    return Buffer.from(bytes);
}
const inputs = [
    ["large.txt", seeded("text", 21, (100 << 20) + 4 * 511 * 4096 + 12345)],
    ["high-bytes-crlf.bin", high_bytes_crlf()],
    ["empty.bin", Buffer.alloc(0)],
];
for (const [name, bytes] of inputs) writeFileSync(join(scratch, name), bytes);

const server = createServer((request, response) => {
    if (request.url === "/" || request.url === "/letterruns.html") {
        response.writeHead(200, {"content-type": "text/html; charset=utf-8"});
        response.end(readFileSync(page_path));
    } else {
        response.writeHead(404).end();
    }
});
await new Promise((ready) => server.listen(0, "127.0.0.1", ready));
const http_url = `http://127.0.0.1:${server.address().port}/letterruns.html`;

const browser = await chromium.launch({
    executablePath: chromium_path,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
let passed = 0;
let failed = 0;
function check(ok, what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        console.log(`FAILED: ${what}`);
    }
}

// Results come in the order their files were chosen: the newest is the last.
const newest = "#results > .result:last-child";

// A download of the newest result section (or `section`): the runs shown, or the progress log
// (under its own disclosure). The page streams into a Blob here: the save picker is taken away
// by open_page.
async function download_of(page, what, section = newest) {
    if (what === "progress") await page.$eval(`${section} details.checking`, (details) => {
        details.open = true;
    });
    const [download] = await Promise.all([
        page.waitForEvent("download", {timeout: 600000}),
        page.click(`${section} button.${what === "progress" ? "progress" : "download"}`)]);
    return readFileSync(await download.path());
}
// Every run (the program's standard output) and the progress log of a result, whichever kind
// it opened on.
async function downloads_of(page, section = newest) {
    await page.check(`${section} .kinds input[value="0"]`);
    return {lines: await download_of(page, "runs", section),
            progress: await download_of(page, "progress", section)};
}

// With `watch_reads`, each worker tells the page (window.reads) of every stream it opens on a
// file and every BYOB read it asks for, and in the first worker, the scan's, the first read
// that goes on filling a piece of 4 MiB, from its `stall_piece`-th piece on, stalls for good,
// as Chromium's now and then do.
const watch_source = (stall_piece) => `(() => {
    const channel = new BroadcastChannel("letterruns-reads");
    const stream = Blob.prototype.stream;
    Blob.prototype.stream = function () {
        channel.postMessage({how: "stream", size: this.size});
        return stream.call(this);
    };
    const read = ReadableStreamBYOBReader.prototype.read;
    let pieces = 0;
    let stalled = false;
    ReadableStreamBYOBReader.prototype.read = function (view) {
        channel.postMessage({how: "read", size: view.byteLength});
        if (view.byteLength === 4 << 20) {
            ++pieces;
        } else if (${stall_piece} > 0 && pieces >= ${stall_piece} && !stalled) {
            stalled = true;
            return new Promise(() => {});
        }
        return read.call(this, view);
    };
})();
`;

async function open_page(url, {keep_save_picker = false, count_workers = false,
                                watch_reads = null} = {}) {
    const context = await browser.newContext({acceptDownloads: true});
    const page = await context.newPage();
    if (watch_reads) {
        await page.addInitScript(([first, others]) => {
            window.reads = [];
            new BroadcastChannel("letterruns-reads").onmessage = (event) =>
                window.reads.push(event.data);
            const Made = window.Blob;
            let workers = 0;
            window.Blob = class extends Made {
                constructor(parts, options) {
                    const code = options && options.type === "text/javascript";
                    super(code ? [workers++ === 0 ? first : others, ...parts] : parts, options);
                }
            };
        }, [watch_source(watch_reads.stall_piece), watch_source(0)]);
    }
    if (!keep_save_picker) await page.addInitScript(() => { delete window.showSaveFilePicker; });
    if (count_workers) {
        await page.addInitScript(() => {
            const Made = window.Worker;
            window.workers_started = 0;
            window.Worker = class extends Made {
                constructor(...how) {
                    super(...how);
                    ++window.workers_started;
                }
            };
        });
    }
    const requests = [];
    page.on("request", (request) => {
        const target = request.url();
        if (target !== url && !target.startsWith("blob:") && !target.startsWith("data:")) {
            requests.push(target);
        }
    });
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    await page.goto(url);
    return {context, page, requests, errors};
}

// The contrast of two colours given as #rgb or #rrggbb, by WCAG's formula.
function contrast(first, second) {
    const luminance = (colour) => {
        let hex = colour.trim().slice(1);
        if (hex.length === 3) hex = [...hex].map((digit) => digit + digit).join("");
        const [r, g, b] = [0, 2, 4].map((at) => {
            const c = parseInt(hex.slice(at, at + 2), 16) / 255;
            return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const [high, low] = [luminance(first), luminance(second)].sort((a, b) => b - a);
    return (high + 0.05) / (low + 0.05);
}

// Photographs the page as it is at 1280 and 390 px wide, light and dark; in each, axe-core
// finds no violation, the page is no wider than its window, and the map's colours (drawn on a
// canvas, which axe cannot see) meet 3:1: the bars against the background, the chosen
// place's line against the bars and the background.
async function photograph(page, name) {
    const size = page.viewportSize();
    if (!await page.evaluate(() => "axe" in window)) await page.evaluate(axe_source);
    for (const [width, height] of [[1280, 900], [390, 844]]) {
        await page.setViewportSize({width, height});
        for (const scheme of ["light", "dark"]) {
            await page.emulateMedia({colorScheme: scheme});
            await page.waitForTimeout(50);
            const label = `${name} at ${width} px, ${scheme}`;
            await page.screenshot({path: join(scratch, `${name}-${width}-${scheme}.png`),
                                   fullPage: width === 1280});
            const violations = await page.evaluate(async () =>
                (await window.axe.run(document)).violations.map((violation) =>
                    `${violation.id}: ${violation.nodes.map((node) => node.target).join(" ")}`));
            check(violations.length === 0, `${label}: axe-core finds ${violations.join("; ")}`);
            const wide = await page.evaluate(() => document.documentElement.scrollWidth);
            check(wide <= width, `${label}: the page is ${wide} px wide`);
            const colours = await page.evaluate(() => Object.fromEntries(
                ["--bars", "--text", "--background"].map((name) =>
                    [name, getComputedStyle(document.documentElement).getPropertyValue(name)])));
            check(contrast(colours["--bars"], colours["--background"]) >= 3 &&
                  contrast(colours["--text"], colours["--bars"]) >= 3 &&
                  contrast(colours["--text"], colours["--background"]) >= 3,
                  `${label}: the map's colours ${JSON.stringify(colours)}`);
        }
    }
    await page.emulateMedia({colorScheme: "light"});
    await page.setViewportSize(size);
}

function native_of(input) {
    return spawnSync(program, [], {input, maxBuffer: 2 * input.length + (1 << 20)});
}

// The program's lines, each with its newline.
function lines_of(output) {
    const all = [];
    for (let start = 0; start < output.length;) {
        const end = output.indexOf(10, start);
        all.push(output.subarray(start, end + 1));
        start = end + 1;
    }
    return all;
}

// The page's kinds, from the program's lines: only bytes below 0x80, or valid UTF-8 as the
// browser's strict decoder takes it.
const strict = new TextDecoder("utf-8", {fatal: true});
const kinds = [
    () => true,
    (line) => line.every((byte) => byte < 0x80),
    (line) => { try { strict.decode(line); return true; } catch { return false; } },
];

async function scan_in_page(url, name, shots) {
    const {context, page, requests, errors} = await open_page(url);
    const started = Date.now();
    await page.setInputFiles("#chooser", join(scratch, name));
    await page.waitForSelector(".result:not([hidden])", {timeout: 600000});
    const seconds = (Date.now() - started) / 1000;
    const bar_hidden = await page.$eval("#bar", (bar) => bar.hidden);
    const message = await page.textContent("#message");
    const count = await page.textContent(`${newest} .count`);
    const heading = await page.textContent(`${newest} h2`);
    const kind = await page.$eval(`${newest} .kinds input:checked`, (input) => Number(input.value))
        .catch(() => null);
    const kind_counts = await page.$$eval(`${newest} .kinds label`, (labels) =>
        Object.fromEntries(labels.map((label) => [label.querySelector("input").value,
                                                  label.textContent])));
    const download_hidden = await page.$eval(`${newest} button.download`, (button) => button.hidden);
    const log_offered = await page.isVisible(`${newest} details.checking`);
    if (shots) await photograph(page, shots);
    const downloads = download_hidden ? null : await downloads_of(page);
    console.log(`  the page says: ${heading}`);
    await context.close();
    return {bar_hidden, downloads, requests, errors, seconds, message, count, download_hidden,
            heading, kind, kind_counts, log_offered};
}

async function compare(url, name, how, shots) {
    const input = readFileSync(join(scratch, name));
    const native = native_of(input);
    const got = await scan_in_page(url, name, shots);
    const label = `${name} ${how}`;
    check(got.errors.length === 0, `${label}: page errors ${got.errors}`);
    check(got.requests.length === 0, `${label}: network requests ${got.requests}`);
    check(got.bar_hidden, `${label}: the progress bar stays after the scan`);
    if (input.length === 0) {
        check(/gave no bytes/.test(got.message) && /size is 0/.test(got.count),
              `${label}: the page says "${got.message}", "${got.count}"`);
        check(got.download_hidden && !got.log_offered,
              `${label}: a download of no runs, or an empty progress log, is offered`);
        return;
    }
    check(got.downloads.lines.equals(native.stdout),
          `${label}: lines differ from the program's standard output`);
    // One heading line: the name, the size, the time taken; no clock time.
    check(new RegExp(`^${name.replaceAll(".", "\\.")} .*[0-9.]+ (bytes|KiB|MiB), read in [0-9.]+ s`)
              .test(got.heading) && !/:[0-9]{2}/.test(got.heading),
          `${label}: the heading says "${got.heading}"`);
    // It opens on readable text when most of its runs are not, on every run otherwise; each
    // choice says how many runs it holds.
    const all = lines_of(native.stdout);
    const readable = all.filter((line) => kinds[2](line.subarray(0, line.length - 1))).length;
    check(got.kind === (readable * 2 < all.length ? 2 : 0),
          `${label}: opens on kind ${got.kind}, with ${readable} of ${all.length} runs readable`);
    check(got.kind_counts["2"].includes(`(${readable.toLocaleString()})`) &&
          got.kind_counts["0"].includes(`(${all.length.toLocaleString()})`),
          `${label}: the choices say ${JSON.stringify(got.kind_counts)}`);
    check(got.downloads.progress.equals(native.stderr),
          `${label}: progress lines differ from the program's standard error`);
    const rate = input.length / 1e6 / Math.max(got.seconds, 1e-3);
    console.log(`${label}: ${input.length} bytes, ${got.downloads.lines.length} ` +
                `bytes of lines, ${got.seconds.toFixed(2)} s in the page (${rate.toFixed(0)} MB/s)`);
}

// The results on the page once no scan is under way: what it says, and each section's file
// name and downloads, in the order chosen.
async function settled(page, sections, {downloads = true} = {}) {
    await page.waitForFunction((count) =>
        document.querySelectorAll(".result:not([hidden])").length === count &&
        document.getElementById("stop").hidden, sections, {timeout: 600000});
    const names = await page.$$eval(".result h2 .name", (all) => all.map((h) => h.textContent));
    const ids = await page.$$eval(".result", (all) => all.map((section) => section.id));
    const results = [];
    for (let i = 1; i <= sections && downloads; ++i) {
        results.push(await downloads_of(page, `.result:nth-child(${i})`));
    }
    return {names, ids, results, message: await page.textContent("#message"),
            bar_hidden: await page.$eval("#bar", (bar) => bar.hidden)};
}

// Chooses the file at `path` and returns once the page has read some of it.
async function choose_and_wait_for_reading(page, path) {
    await page.setInputFiles("#chooser", path);
    await page.waitForFunction(() => document.getElementById("bar").value > 0,
                               undefined, {polling: 1});
}

// Waits until no scan is under way, and gives what the page says.
async function scan_ended(page) {
    await page.waitForFunction(() => document.getElementById("stop").hidden, undefined,
                               {timeout: 600000});
    return page.textContent("#message");
}

function same_as_program(got, input, label) {
    const native = native_of(input);
    check(got.lines.equals(native.stdout), `${label}: lines differ from the program's`);
    check(got.progress.equals(native.stderr), `${label}: progress lines differ from the program's`);
}

// The rows in view of the newest result: [position, set size, run, offset].
async function rows_in_view(page, label, timeout = 30000) {
    await page.waitForTimeout(100);
    await page.waitForFunction((newest) =>
        document.querySelectorAll(`${newest} .list .row`).length > 0, newest, {timeout})
        .catch(() => {});
    const rows = await page.$$eval(`${newest} .list .row`, (all_rows) => all_rows.map((row) =>
        [Number(row.getAttribute("aria-posinset")), Number(row.getAttribute("aria-setsize")),
         row.querySelector(".run").textContent,
         row.querySelector(".offset") ? row.querySelector(".offset").textContent : null]));
    check(rows.length > 0, `${label}: no rows shown`);
    return rows;
}

// Each row against the program's line at its position, and the file's bytes at the row's
// offset (decimal with commas, or hexadecimal after 0x) against the line. `input` is the
// file's bytes, or a function that reads `length` bytes at `offset`.
const offset_of = (text, radix) => radix === 16 ?
    (/^0x[0-9A-F]+$/.test(text) ? parseInt(text.slice(2), 16) : NaN) :
    Number(String(text).replaceAll(",", ""));
function rows_agree(lines, rows, label, input, radix = 10) {
    const bytes_at = typeof input === "function" ? input :
        (offset, length) => input.subarray(offset, offset + length);
    for (const [position, set_size, text, offset_text] of rows) {
        const line = lines[position - 1];
        const body = line && line.subarray(0, line.length - 1);
        const expected = line && new TextDecoder().decode(body);
        if (set_size !== lines.length || text !== expected) {
            check(false, `${label}: row ${position} of ${set_size} is "${text}", ` +
                  `the program's line "${expected}" of ${lines.length}`);
            return;
        }
        const offset = offset_of(offset_text, radix);
        if (!bytes_at(offset, body.length).equals(body)) {
            check(false, `${label}: row ${position} "${text}" is not at its offset ${offset_text}`);
            return;
        }
    }
    check(true, label);
}

// Opens the row at `index` in view (by a click, or from the keyboard: the focus on the list's
// first row, arrows down to it, Enter): the context view, a dialog, shows its chunk with the
// run's bytes marked, at the row's offset; Escape or Close end it and the focus is back on
// the row.
async function context_agrees(page, input, index, label, {keyboard = false, radix = 10} = {}) {
    const bytes_at = typeof input === "function" ? input :
        (offset, length) => input.subarray(offset, offset + length);
    const row = (await rows_in_view(page, label))[index];
    if (keyboard) {
        await page.focus(`${newest} .list .row:first-child`);
        for (let i = 0; i < index; ++i) await page.keyboard.press("ArrowDown");
        await page.keyboard.press("Enter");
    } else {
        // The row itself, found by its place in the list, clicked where it is: a click at a
        // point of the window may land on another row if the list draws its rows anew.
        await page.$eval(`${newest} .list .row[aria-posinset="${row[0]}"]`,
                         (element) => element.click());
    }
    await page.waitForSelector("#context[open]", {timeout: 10000}).catch(() => {});
    const marked = Buffer.from(await page.$$eval("#context mark.hex", (marks) =>
        marks.map((mark) => mark.textContent.trim()).join("")), "hex");
    const offset = offset_of(row[3], radix);
    const heading = await page.textContent("#context-title").catch(() => "");
    const about = await page.textContent("#context .about").catch(() => "");
    const columns = await page.$$eval("#context th", (all) => all.map((th) => th.textContent));
    const chunk = Math.floor(offset / 511) * 511;
    check(marked.length > 3 && marked.equals(bytes_at(offset, marked.length)) &&
          heading.includes(offset.toLocaleString("en")) &&
          about.includes(`chunk at ${chunk.toLocaleString("en")}`) &&
          JSON.stringify(columns) === JSON.stringify(["Offset", "Bytes (hex)", "Characters"]),
          `${label}: the context view marks ${marked.toString("hex")} under "${heading}" ` +
          `"${about}" ${columns}, the run at ${offset}`);
    const box = await page.$eval("#context", (dialog) => {
        const area = dialog.getBoundingClientRect();
        return {left: area.left, right: area.right, top: area.top, bottom: area.bottom};
    });
    const view = page.viewportSize();
    check(box.left >= 0 && box.right <= view.width && box.top >= 0 && box.bottom <= view.height,
          `${label}: the context view, at ${JSON.stringify(box)}, is not within the window`);
    // The marked run is in sight, below the columns' heading, however late in its chunk.
    const sight = await page.$eval("#context", (dialog) => {
        const area = dialog.querySelector(".dump-box").getBoundingClientRect();
        const top = dialog.querySelector("thead").getBoundingClientRect().bottom;
        const marks = [...dialog.querySelectorAll("tbody mark")];
        if (marks.length === 0) return false;
        const first = marks[0].getBoundingClientRect();
        const last = marks[marks.length - 1].getBoundingClientRect();
        const in_sight = (mark) => mark.top >= top - 1 && mark.bottom <= area.bottom + 1;
        // A wide run taller than the box shows its start.
        return in_sight(first) && (in_sight(last) || last.bottom - first.top > area.bottom - top);
    });
    check(sight, `${label}: the marked run is out of sight in the context view`);
    return {
        // Ends the context view by Escape or its Close button.
        async close(how) {
            if (how === "Escape") await page.keyboard.press("Escape");
            else await page.click("#context .close");
            const open = await page.$eval("#context", (dialog) => dialog.open);
            await page.waitForFunction((number) => Number(
                document.activeElement.getAttribute("aria-posinset")) === number, row[0],
                {timeout: 10000}).catch(() => {});
            const focused = await page.evaluate(() => document.activeElement.getAttribute(
                "aria-posinset"));
            check(!open && Number(focused) === row[0],
                  `${label}: after ${how} the context view is ${open ? "open" : "closed"}, ` +
                  `the focus on row ${focused}, not ${row[0]}`);
        },
    };
}

const scroll_to = (page, fraction) => page.$eval(`${newest} .list`, (list, fraction) => {
    list.scrollTop = fraction * (list.scrollHeight - list.clientHeight);
}, fraction);

async function faults_a_person_meets(url) {
    const small = seeded("text", 5, 3 << 20);
    const other = seeded("border_runs", 6, 2 << 20);
    writeFileSync(join(scratch, "first.txt"), small);
    writeFileSync(join(scratch, "second.bin"), other);

    // A second file chosen the moment the first is read in: the page ends on the second's
    // results, named as the second, after the first's results, and no Stop.
    {
        const {context, page, errors} = await open_page(url);
        await page.setInputFiles("#chooser", join(scratch, "first.txt"));
        // The worker's last progress report may not come (reports are spaced in time): the
        // first file's results shown are the same moment, or just after it.
        await page.waitForFunction(() => {
            const bar = document.getElementById("bar");
            return (bar.max > 1 && bar.value === bar.max) ||
                document.querySelector(".result:not([hidden])") !== null;
        });
        await page.setInputFiles("#chooser", join(scratch, "second.bin"));
        const got = await settled(page, await page.$$eval(".result", (all) => all.length));
        check(/second\.bin/.test(got.message), `race: the page says "${got.message}"`);
        const last = got.names.length - 1;
        check(got.names[last].startsWith("second.bin"), `race: newest results are ${got.names[last]}`);
        check(got.bar_hidden, "race: the bar stays after the scans");
        same_as_program(got.results[last], other, "race: second file");
        if (got.names.length === 2) same_as_program(got.results[0], small, "race: first file");
        check(errors.length === 0, `race: page errors ${errors}`);
        await context.close();
    }

    // The same file chosen again, after it changed on disk: read again, as it is now; the
    // earlier result says that its file changed since, and offers to scan it again.
    {
        const {context, page, errors} = await open_page(url);
        const path = join(scratch, "again.txt");
        writeFileSync(path, small);
        await page.setInputFiles("#chooser", path);
        await settled(page, 1, {downloads: false});
        writeFileSync(path, other);
        await page.setInputFiles("#chooser", path);
        const got = await settled(page, 2, {downloads: false});
        same_as_program(await downloads_of(page, ".result:nth-child(2)"), other,
                        "the same file again, changed");
        // The two are told apart by the index, which numbers them in the order chosen.
        const index = await page.$$eval("#index li", (all) => all.map((item) => item.textContent));
        check(index.length === 2 && index.every((item) => item.startsWith("again.txt")),
              `the same file again: the index says ${index}`);
        await page.$eval(".result:nth-child(1) .list", (list) => { list.scrollTop = 400; });
        await page.waitForFunction(() => !document.querySelector(".result:nth-child(1) .note").hidden,
                                   undefined, {timeout: 10000}).catch(() => {});
        const note = await page.textContent(".result:nth-child(1) .note");
        check(/changed on disk since it was scanned/.test(note) &&
              await page.isVisible(".result:nth-child(1) .note button"),
              `the same file again: the earlier result says "${note}"`);
        // One state: nothing that would read the file is left to offer, and the note wraps
        // within the result at 390 px.
        const offered = [];
        for (const part of [".list", "button.download", ".search", ".map", ".kinds", "details"]) {
            if (await page.isVisible(`.result:nth-child(1) ${part}`)) offered.push(part);
        }
        await page.setViewportSize({width: 390, height: 844});
        const inside = await page.$eval(".result:nth-child(1)", (section) => {
            const area = section.getBoundingClientRect();
            const box = section.querySelector(".note").getBoundingClientRect();
            return box.left >= area.left && box.right <= area.right;
        });
        check(offered.length === 0 && inside,
              `the same file again: the earlier result still offers ${offered}, its note ` +
              `${inside ? "within" : "outside"} it at 390 px`);
        await page.setViewportSize({width: 1280, height: 900});
        check(got.names.length === 2, "the same file again: two results");
        // It opened on readable text, and says why only while that kind is chosen: the
        // downloads above chose every run.
        const summary = () => page.$eval(".result:nth-child(2) .count",
                                         (count) => count.parentElement.textContent);
        const said_then = await summary();
        await page.check(".result:nth-child(2) .kinds input[value=\"2\"]");
        const said_readable = await summary();
        await page.check(".result:nth-child(2) .kinds input[value=\"0\"]");
        check(!/shown first/.test(said_then) && /readable ones are shown first/.test(said_readable) &&
              !/shown first/.test(await summary()),
              `the same file again: with every run chosen the result says "${said_then}", with ` +
              `readable text "${said_readable}"`);
        await photograph(page, "changed-after-scan");
        check(errors.length === 0, `the same file again: page errors ${errors}`);
        await context.close();
    }

    // Several files at once: each read in turn, in the order chosen, each with its own
    // results, and an index of them at the top (name, runs or state) linking to each.
    {
        const {context, page, errors} = await open_page(url);
        await page.setInputFiles("#chooser", [join(scratch, "first.txt"), join(scratch, "second.bin")]);
        const got = await settled(page, 2);
        check(got.names[0].startsWith("first.txt") && got.names[1].startsWith("second.bin"),
              `several files: results named ${got.names}`);
        same_as_program(got.results[0], small, "several files: first");
        same_as_program(got.results[1], other, "several files: second");
        const index = await page.$$eval("#index li", (all) => all.map((item) =>
            [item.textContent, item.querySelector("a") && item.querySelector("a").hash]));
        const runs = [small, other].map((input) => lines_of(native_of(input).stdout).length);
        check(index.length === 2 && ["first.txt", "second.bin"].every((name, i) =>
                  index[i][0] === `${name} · ${runs[i].toLocaleString("en")} runs` &&
                  index[i][1] === `#${got.ids[i]}`),
              `several files: the index says ${JSON.stringify(index)}`);
        await photograph(page, "several");
        check(errors.length === 0, `several files: page errors ${errors}`);
        await context.close();
    }

    // A name with a right-to-left override: shown with the control as its code point, and
    // isolated, so that the words after it stay in their order: in the index, the state after
    // the name; in the heading, the size after it.
    {
        const {context, page, errors} = await open_page(url);
        const tricky = "report\u202Etxt.exe";
        writeFileSync(join(scratch, tricky), small);
        await page.setInputFiles("#chooser", [join(scratch, tricky), join(scratch, "second.bin")]);
        await settled(page, 2, {downloads: false});
        const seen = await page.evaluate(() => {
            const after = (name, next) => name.getBoundingClientRect().right <=
                next.getBoundingClientRect().left + 1;
            const item = document.querySelector("#index li");
            const heading = document.querySelector(".result h2");
            return {text: document.body.innerText, name: heading.querySelector(".name").textContent,
                    index: after(item.querySelector("bdi"), item.querySelector(".state")),
                    heading: after(heading.querySelector(".name"),
                                   heading.querySelector(".scanned"))};
        });
        check(!seen.text.includes("\u202E") && seen.name === "report[U+202E]txt.exe" &&
              seen.index && seen.heading,
              `a right-to-left override in a name: shown as "${seen.name}", the index in order: ` +
              `${seen.index}, the heading: ${seen.heading}`);
        await photograph(page, "bidi-name");
        check(errors.length === 0, `a right-to-left override in a name: page errors ${errors}`);
        await context.close();
    }

    // What cannot be read, each in its own words: a folder chosen or dropped, a file gone
    // before its turn came, and files whose size says 0 (of /proc, a pipe), of which the
    // browser gives no bytes. Chromium's own choosing and dropping, through its DevTools
    // protocol: a page cannot make a folder's File.
    {
        const folder = join(scratch, "a-folder");
        mkdirSync(folder, {recursive: true});
        const pipe = join(scratch, "a-pipe");
        if (!existsSync(pipe)) spawnSync("mkfifo", [pipe]);
        const gone = join(scratch, "gone.txt");
        // Read first, for long enough (a sparse GiB: seconds even on a fast machine) that the
        // next file is deleted well before its turn.
        const big = join(scratch, "big.bin");
        writeFileSync(big, "");
        truncateSync(big, 1 << 30);
        const cases = [
            ["a folder chosen", [folder], "choose", /^\u2068a-folder\u2069 is a folder\./,
             "a folder, not read"],
            ["a folder dropped", [folder], "drop", /^\u2068a-folder\u2069 is a folder\./,
             "a folder, not read"],
            ["a file gone before its turn", [big, gone], "choose",
             /^\u2068gone\.txt\u2069 was moved or deleted before it was read\./,
             "gone before it was read"],
            ["/proc/cpuinfo", ["/proc/cpuinfo"], "choose",
             /^\u2068cpuinfo\u2069 gave no bytes: the browser says its size is 0\./, "no bytes"],
            ["a pipe", [pipe], "choose", /^\u2068a-pipe\u2069 gave no bytes/, "no bytes"],
        ];
        for (const [label, paths, how, words, state] of cases) {
            const {context, page, errors} = await open_page(url);
            const cdp = await context.newCDPSession(page);
            if (how === "choose") {
                writeFileSync(gone, small);
                const {root} = await cdp.send("DOM.getDocument");
                const {nodeId} = await cdp.send("DOM.querySelector",
                                                {nodeId: root.nodeId, selector: "#chooser"});
                await cdp.send("DOM.setFileInputFiles", {nodeId, files: paths});
                await page.dispatchEvent("#chooser", "change");
            } else {
                const {x, y} = await page.$eval("#drop-zone", (zone) => {
                    const area = zone.getBoundingClientRect();
                    return {x: area.left + area.width / 2, y: area.top + area.height / 2};
                });
                const data = {items: [], files: paths, dragOperationsMask: 1};
                for (const type of ["dragEnter", "dragOver", "drop"]) {
                    await cdp.send("Input.dispatchDragEvent", {type, x, y, data});
                }
            }
            if (paths.includes(gone)) {
                await page.waitForFunction(() => document.getElementById("bar").value > 0,
                                           undefined, {polling: 1});
                unlinkSync(gone);
            }
            const last = `#index li:nth-child(${paths.length}) .state`;
            await page.waitForFunction((last) => {
                const said = document.querySelector(last);
                return said && !/waiting|reading/.test(said.textContent);
            }, last, {timeout: 60000}).catch(() => {});
            const message = await scan_ended(page);
            const index = await page.textContent(last).catch(() => "");
            check(words.test(message) && index === `· ${state}`,
                  `${label}: the page says "${message}", its index "${index}"`);
            check(errors.length === 0, `${label}: page errors ${errors}`);
            await context.close();
        }
    }

    // Many small files: each in turn, with no worker started for each (a worker compiles the
    // scanner anew): the scanning worker and the rows worker stay from one file to the next.
    {
        const {context, page, errors} = await open_page(url, {count_workers: true});
        const names = [];
        for (let i = 0; i < 24; ++i) {
            const name = `small-${String(i).padStart(2, "0")}.txt`;
            writeFileSync(join(scratch, name), seeded("text", 40 + i, 3000 + 500 * i));
            names.push(join(scratch, name));
        }
        await page.setInputFiles("#chooser", names);
        const got = await settled(page, names.length, {downloads: false});
        check(got.names.every((name, i) => name === `small-${String(i).padStart(2, "0")}.txt`),
              `many small files: results named ${got.names}`);
        const workers = await page.evaluate(() => window.workers_started);
        check(workers === 2, `many small files: ${workers} workers started for ${names.length} ` +
              "files, not one to scan and one for the rows");
        check(errors.length === 0, `many small files: page errors ${errors}`);
        await context.close();
    }

    // A file cut short, grown, or deleted while it is read: said in words that match, with
    // no results that could not be shown.
    const while_read = [
        ["cut short", (path) => truncateSync(path, 1 << 20), /changed on disk while it was read/],
        ["grown", (path) => appendFileSync(path, small), /changed on disk while it was read/],
        ["deleted", (path) => unlinkSync(path), /moved or deleted while it was read/],
    ];
    for (const [how, change, words] of while_read) {
        const {context, page, errors} = await open_page(url);
        const path = join(scratch, "changing.txt");
        writeFileSync(path, seeded("text", 7, 96 << 20));
        await choose_and_wait_for_reading(page, path);
        change(path);
        const message = await scan_ended(page);
        check(words.test(message) && !/network/i.test(message) && !/Done/.test(message),
              `a file ${how} while read: the page says "${message}"`);
        check(await page.$$eval(".result", (all) => all.length) === 0,
              `a file ${how} while read: results are shown`);
        if (how === "cut short") await photograph(page, "error");
        check(errors.length === 0, `a file ${how} while read: page errors ${errors}`);
        await context.close();
    }
}

// The zero cases: a file with no runs, a search with no match, a search text longer than any
// run.
async function zero_cases(url) {
    const {context, page, errors} = await open_page(url);
    await photograph(page, "start");
    writeFileSync(join(scratch, "no-runs.bin"), Buffer.alloc(5000, 0x20));
    await page.setInputFiles("#chooser", join(scratch, "no-runs.bin"));
    await settled(page, 1, {downloads: false});
    const said = await page.textContent(`${newest} .count`);
    check(/no runs/i.test(said) && !await page.isVisible(`${newest} button.download`) &&
          !await page.isVisible(`${newest} .with-offsets`) &&
          !await page.isVisible(`${newest} .list`) && !await page.isVisible(`${newest} .search`) &&
          !await page.isVisible(`${newest} details.checking`),
          `a file with no runs: the page says "${said}" and offers more (or an empty progress log)`);
    await photograph(page, "no-runs");
    writeFileSync(join(scratch, "few-runs.txt"), seeded("text", 3, 200000));
    await page.setInputFiles("#chooser", join(scratch, "few-runs.txt"));
    await settled(page, 2, {downloads: false});
    const found = () => page.textContent(`${newest} .found`);
    await page.fill(`${newest} .query`, "qqqqqqqqqq");
    await page.waitForFunction((newest) => /None of the runs holds it/.test(
        document.querySelector(`${newest} .found`).textContent), newest, {timeout: 30000})
        .catch(() => {});
    check(/None of the runs holds it/.test(await found()) &&
          !await page.isVisible(`${newest} button.download`) &&
          !await page.isVisible(`${newest} .list`),
          `no match: the page says "${await found()}" and offers more`);
    await photograph(page, "no-match");
    // A text longer than any run: answered at once, with no worker to read the file; the live
    // region says so in a line, without the text.
    await page.evaluate(() => {
        window.workers_before = window.Worker;
        window.Worker = class { constructor() { throw new Error("a worker was started"); } };
    });
    await page.fill(`${newest} .query`, "x".repeat(10000));
    await page.waitForFunction((newest) => /no run is longer than 54/.test(
        document.querySelector(`${newest} .found`).textContent), newest, {timeout: 5000})
        .catch(() => {});
    const long = await found();
    const height = await page.$eval(`${newest} .found`, (found) => found.offsetHeight);
    check(/no run is longer than 54/.test(long) && !long.includes("xxxx") && height < 60,
          `a long search text: the page says "${long}", ${height} px tall`);
    // A text that holds a byte no run holds (a space, a digit, punctuation): the same, in
    // every kind.
    for (const [text, kind] of [["a b", 0], ["ab1", 2], ["ab-c", 1], ["a.b", 3]]) {
        await page.check(`${newest} .kinds input[value="${kind}"]`);
        await page.fill(`${newest} .query`, text);
        await page.waitForFunction((newest) => /only letters/.test(
            document.querySelector(`${newest} .found`).textContent), newest, {timeout: 5000})
            .catch(() => {});
        const said = await found();
        check(/^No run holds it: runs hold only letters/.test(said) &&
              !await page.isVisible(`${newest} button.download`),
              `a search for "${text}" of kind ${kind}: the page says "${said}"`);
    }
    await page.evaluate(() => { window.Worker = window.workers_before; });
    check(errors.length === 0, `zero cases: page errors ${errors}`);
    await context.close();
}

// The rows of every kind and of searches, each against the program's lines that hold the
// text, on a text file of about 4 million runs: too many rows for the browser to lay out,
// so the list scrolls in proportion.
async function searching_and_scrolling(url) {
    const input = seeded("text", 9, 48 << 20);
    writeFileSync(join(scratch, "search.txt"), input);
    const native = native_of(input).stdout;
    const all = lines_of(native);
    const {context, page, errors} = await open_page(url);
    await page.setInputFiles("#chooser", join(scratch, "search.txt"));
    await settled(page, 1, {downloads: false});
    const body = (line) => line.subarray(0, line.length - 1);

    for (let kind = 0; kind < kinds.length; ++kind) {
        const expected = all.filter((line) => kinds[kind](body(line)));
        await page.check(`${newest} .kinds input[value="${kind}"]`);
        await page.waitForTimeout(100);
        const label = `kind ${kind}`;
        const shown = await page.textContent(`${newest} .kinds label:has(input[value="${kind}"])`);
        check(shown.includes(`(${expected.length.toLocaleString()})`),
              `${label}: the page counts "${shown}", the program's lines ${expected.length}`);
        for (const [fraction, where] of [[0, "top"], [0.5, "middle"], [1, "end"]]) {
            await scroll_to(page, fraction);
            const rows = await rows_in_view(page, `${label} at the ${where}`);
            rows_agree(expected, rows, `${label}, scrolled to the ${where}`, input);
            if (fraction === 1) {
                check(rows[rows.length - 1][0] === expected.length,
                      `${label}: the last row is ${rows[rows.length - 1][0]} of ${expected.length}`);
            }
        }
        if (kind !== 0) {
            check((await download_of(page, "runs")).equals(Buffer.concat(expected)),
                  `${label}: the download differs from the program's lines of that kind`);
        }
        if (kind === 1) await photograph(page, "filter");
    }
    await page.check(`${newest} .kinds input[value="0"]`);

    // The count line and the list agree at every moment: each time the download button takes
    // a search's count, the line already says it, and the line never says another.
    await page.evaluate((newest) => {
        const section = document.querySelector(newest);
        const line = section.querySelector(".found");
        const button = section.querySelector("button.download");
        window.disagreements = [];
        let before = button.textContent;
        new MutationObserver(() => {
            const count = /^Download the ([0-9,]+) matching/.exec(button.textContent);
            // "None of the runs … holds it" is the line's word for 0.
            const said = /^None of/.test(line.textContent) ? [line.textContent, "0"] :
                /^([0-9,]+) of/.exec(line.textContent);
            if ((button.textContent !== before && count && !(said && said[1] === count[1])) ||
                (count && said && said[1] !== count[1])) {
                window.disagreements.push(`"${line.textContent}" beside "${button.textContent}"`);
            }
            before = button.textContent;
        }).observe(section, {subtree: true, childList: true, characterData: true});
    }, newest);

    // Searches of each kind, against the program's lines of the kind that hold the text.
    const fold = (bytes) => Buffer.from(bytes.map((byte) => byte >= 65 && byte <= 90 ? byte + 32 : byte));
    for (const [text, any_case, kind] of [["ab", true, 0], ["AB", false, 0], ["é", true, 2],
                                          ["Zq", true, 1]]) {
        const needle = any_case ? fold(Buffer.from(text)) : Buffer.from(text);
        const expected = all.filter((line) => kinds[kind](body(line)) &&
                                              (any_case ? fold(line) : line).includes(needle));
        const of_kind = all.filter((line) => kinds[kind](body(line))).length;
        const label = `search "${text}"${any_case ? " in any case" : ""} of kind ${kind}`;
        await page.check(`${newest} .kinds input[value="${kind}"]`);
        await page.setChecked(`${newest} .fold`, any_case);
        await page.fill(`${newest} .query`, text);
        const start = `${expected.length.toLocaleString()} of ${of_kind.toLocaleString()}`;
        await page.waitForFunction(([start, newest]) =>
            document.querySelector(`${newest} .found`).textContent.startsWith(start),
            [start, newest], {timeout: 60000}).catch(() => {});
        const found = await page.textContent(`${newest} .found`);
        check(found.startsWith(start) && !found.includes(text),
              `${label}: the page says "${found}", the program's lines of the kind hold it ` +
              `${expected.length} times of ${of_kind}`);
        for (const fraction of [0, 1]) {
            await scroll_to(page, fraction);
            rows_agree(expected, await rows_in_view(page, label), `${label}, at ${fraction}`,
                       input);
        }
        // Each hit marked, and underlined as well as coloured.
        const marked = await page.$$eval(`${newest} .list .row`, (rows) =>
            rows.map((row) => [...row.querySelectorAll("mark")].map((mark) =>
                [mark.textContent, getComputedStyle(mark).textDecorationLine])));
        check(marked.every((marks) => marks.length > 0 && marks.every(([mark, line]) =>
                  line === "underline" &&
                  (any_case ? mark.toLowerCase() : mark) === (any_case ? text.toLowerCase() : text))),
              `${label}: the rows mark ${JSON.stringify(marked.slice(0, 3))}`);
        check((await download_of(page, "runs")).equals(Buffer.concat(expected)),
              `${label}: the matching lines downloaded differ from the program's`);
        if (text === "ab") await photograph(page, "search");
    }
    const disagreements = await page.evaluate(() => window.disagreements);
    check(disagreements.length === 0, `searches: the count line disagrees with the list: ` +
          disagreements.slice(0, 3).join("; "));
    // Emptied, the search shows all the runs again.
    await page.check(`${newest} .kinds input[value="0"]`);
    await page.fill(`${newest} .query`, "");
    await page.waitForFunction((newest) =>
        document.querySelector(`${newest} .found`).textContent === "", newest);
    await scroll_to(page, 0);
    rows_agree(all, await rows_in_view(page, "search emptied"), "search emptied", input);
    // Offsets in hexadecimal after 0x, under a heading that says so; a download of every run
    // after its offset and a tab.
    await page.selectOption(`${newest} .radix`, "16");
    rows_agree(all, await rows_in_view(page, "in hexadecimal"), "offsets in hexadecimal", input, 16);
    const head = await page.textContent(`${newest} .list-head`);
    check(/^Offset \(hex\)/.test(head), `offsets in hexadecimal: the column says "${head}"`);
    await page.check(`${newest} .offsets`);
    const with_offsets = lines_of(await download_of(page, "runs"));
    check(with_offsets.length === all.length && with_offsets.every((line, i) => {
        const tab = line.indexOf(9);
        const offset = Number(line.subarray(0, tab).toString());
        const run = line.subarray(tab + 1);
        return run.equals(all[i]) && input.subarray(offset, offset + run.length - 1)
            .equals(run.subarray(0, run.length - 1));
    }), "a download with offsets: its lines differ from the program's, or its offsets from " +
        "where the runs are");
    await page.uncheck(`${newest} .offsets`);
    // Opened by a click and closed by its button; opened from the keyboard and closed by
    // Escape; photographed open.
    await (await context_agrees(page, input, 3, "the context view, clicked",
                                {radix: 16})).close("Close");
    const opened = await context_agrees(page, input, 5, "the context view from the keyboard",
                                        {keyboard: true, radix: 16});
    await photograph(page, "context");
    await opened.close("Escape");
    // A run late in its chunk, in a short window and on a phone: its rows are scrolled to.
    for (const [width, height] of [[1280, 720], [390, 844]]) {
        await page.setViewportSize({width, height});
        let late = -1;
        for (let step = 0; step < 40 && late < 0; ++step) {
            await page.$eval(`${newest} .list`, (list, step) => { list.scrollTop = 7 * step; },
                             step);
            const rows = await rows_in_view(page, "a run late in its chunk");
            late = rows.findIndex((row) => offset_of(row[3], 16) % 511 >= 440);
        }
        check(late >= 0, "a run late in its chunk: none found");
        if (late >= 0) {
            const label = `the context view of a run late in its chunk at ${width} px`;
            const late_one = await context_agrees(page, input, late, label, {radix: 16});
            if (width === 390) await page.screenshot({path: join(scratch, "context-late-390.png")});
            await late_one.close("Escape");
        }
    }
    await page.setViewportSize({width: 1280, height: 900});
    await scroll_to(page, 0);
    // End moves the focus to the last row, its place in the list said.
    await page.focus(`${newest} .list .row:first-child`);
    await page.keyboard.press("End");
    await page.waitForFunction(([newest, count]) => {
        const row = document.activeElement;
        return row && row.closest(newest) && Number(row.getAttribute("aria-posinset")) === count;
    }, [newest, all.length], {timeout: 10000}).catch(() => {});
    const last = await page.evaluate(() => document.activeElement.getAttribute("aria-posinset"));
    check(Number(last) === all.length, `End: the focus is on row ${last} of ${all.length}`);
    // At 390 px the longest runs can be read: the list scrolls sideways to the end of each
    // row, and the context view fits (checked in context_agrees).
    await page.setViewportSize({width: 390, height: 844});
    await scroll_to(page, 0);
    await rows_in_view(page, "at 390 px");
    const reach = await page.$eval(`${newest} .list`, (list) => ({
        scroll: list.scrollWidth,
        rows: Math.max(...[...list.querySelectorAll(".row")].map((row) =>
            row.querySelector(".run").getBoundingClientRect().right -
            list.getBoundingClientRect().left + list.scrollLeft)),
    }));
    check(reach.rows <= reach.scroll + 1, `at 390 px: rows reach ${reach.rows} px, the list ` +
          `scrolls to ${reach.scroll} px`);
    await (await context_agrees(page, input, 1, "the context view at 390 px",
                                {radix: 16})).close("Escape");
    await page.setViewportSize({width: 1280, height: 900});
    // The choice of hexadecimal is remembered: a new result opens on it.
    writeFileSync(join(scratch, "remembered.txt"), seeded("text", 19, 100000));
    await page.setInputFiles("#chooser", join(scratch, "remembered.txt"));
    await settled(page, 2, {downloads: false});
    const again = await rows_in_view(page, "remembered");
    check(again.every((row) => /^0x[0-9A-F]+$/.test(row[3])) &&
          await page.$eval(`${newest} .radix`, (select) => select.value) === "16",
          `the offsets' base remembered: rows say ${again.slice(0, 2).map((row) => row[3])}`);
    check(errors.length === 0, `searching: page errors ${errors}`);
    await context.close();
}

// Sparse files, mostly zeros: their rows and search hits are found from the scan's marks,
// reading again only the spans that hold runs, so they show at once however far apart the
// runs are. The time each takes is printed; the test waits a generous while for it.
const sparse_wait_ms = 30000;

// A file of `size` bytes, zeros but for `texts` at `starts`.
function sparse_file(path, size, starts, texts) {
    const handle = openSync(path, "w");
    ftruncateSync(handle, size);
    starts.forEach((start, i) => writeSync(handle, texts[i], 0, texts[i].length, start));
    closeSync(handle);
}

// `length` bytes of the file at `path` from `offset`.
function read_at(path) {
    return (offset, length) => {
        const handle = openSync(path, "r");
        const bytes = Buffer.alloc(length);
        const got = readSync(handle, bytes, 0, length, offset);
        closeSync(handle);
        return bytes.subarray(0, got);
    };
}

// Scans the file at `path` and gives how long its first rows took to show after the scan.
async function rows_after_scan(page, path, all, label) {
    await page.setInputFiles("#chooser", path);
    await page.waitForSelector(`${newest}:not([hidden])`, {timeout: 1800000});
    const shown = Date.now();
    const rows = await rows_in_view(page, label, sparse_wait_ms);
    console.log(`  ${label}: the first rows ${((Date.now() - shown) / 1000).toFixed(2)} s ` +
                "after the scan");
    rows_agree(all, rows, `${label}, its first rows`, read_at(path));
    return rows;
}

async function sparse_files(url) {
    const {context, page, errors} = await open_page(url, {watch_reads: {stall_piece: 3}});

    // 128 MiB of zeros, with a run at byte 100 and one ending 20 bytes before the end: both
    // rows at once, and a search that finds both.
    {
        const size = 128 << 20;
        const path = join(scratch, "sparse-128.bin");
        const words = [Buffer.from("firstrunhere"), Buffer.from("andthelast")];
        sparse_file(path, size, [100, size - 20 - words[1].length], words);
        const native = native_of(readFileSync(path));
        const all = lines_of(native.stdout);
        const rows = await rows_after_scan(page, path, all, "128 MiB sparse");
        check(rows.length === all.length, `128 MiB sparse: ${rows.length} rows of ${all.length}`);
        // The scan read in pieces of at most 4 MiB, and a read that stalled for good was given
        // up, the file read on from its piece's start in a new stream: its counts, and both
        // downloads, are the program's.
        const reads = await page.evaluate(() => window.reads);
        const streams = reads.filter((read) => read.how === "stream");
        const largest = Math.max(...reads.filter((read) => read.how === "read")
            .map((read) => read.size));
        check(streams.length >= 2 && streams[0].size === size && streams[1].size < size &&
              (size - streams[1].size) % (4 << 20) === 0 && largest <= 4 << 20,
              `128 MiB sparse: the scan's reads ${JSON.stringify(
                  streams)}, the largest ${largest} bytes`);
        const counted = await page.textContent(`${newest} .kinds label:has(input[value="0"])`);
        check(counted.includes(`(${all.length})`), `128 MiB sparse: the page counts "${counted}"`);
        same_as_program(await downloads_of(page), readFileSync(path), "128 MiB sparse");
        await page.fill(`${newest} .query`, "run");
        await page.waitForFunction((newest) => / of /.test(
            document.querySelector(`${newest} .found`).textContent), newest,
            {timeout: sparse_wait_ms}).catch(() => {});
        const found = await page.textContent(`${newest} .found`);
        check(found.startsWith(`1 of ${all.length}`), `128 MiB sparse: the search says "${found}"`);
        // The map: a click in the middle, where no run is, lists the next run, the last.
        await page.fill(`${newest} .query`, "");
        await page.waitForFunction((newest) =>
            document.querySelector(`${newest} .found`).textContent === "", newest);
        const box = await page.$eval(`${newest} .map`, (map) => {
            const area = map.getBoundingClientRect();
            return {left: area.left, top: area.top, width: area.width, height: area.height};
        });
        await page.mouse.click(box.left + box.width / 2, box.top + box.height / 2);
        await page.waitForTimeout(300);
        const jumped = await rows_in_view(page, "128 MiB sparse, the map's jump", sparse_wait_ms);
        // Two rows fit in the list, so it cannot scroll: the last run is among those shown.
        check(jumped.some((row) => row[0] === all.length), `128 MiB sparse, the map's jump to ` +
              `the middle: rows ${jumped.map((row) => row[0])}, the next run is ${all.length}`);
        rows_agree(all, jumped, "128 MiB sparse, the map's jump", read_at(path));
        await (await context_agrees(page, read_at(path), 0,
                                    "the context view of the last run")).close("Escape");
        await photograph(page, "map");
        unlinkSync(path);
    }

    // Over 4 GiB, with text in 7 stretches, the last past 4 GiB: rows at the top, the middle
    // and the end against the program's lines, and the map's jump to the middle. Only with
    // LETTERRUNS_WEB_HUGE set: Chromium's reading of the file stalls for good now and then on
    // a heavily loaded machine, and the test would wait for it until its time runs out.
    if (process.env.LETTERRUNS_WEB_HUGE) {
        const size = 2 ** 32 + 511 * 4096;
        const spans = Math.ceil(size / (511 * 256));
        const stretch = 64 << 10;
        // Each stretch starts a chunk and zeros part them, so the program's lines of the whole
        // are those of each stretch in turn.
        const starts = [0, 1, 2, 3, 4, 5, 6].map((i) =>
            Math.floor(i / 6 * (spans - 2)) * 511 * 256);
        const texts = starts.map((start, i) => seeded("text", 30 + i, stretch));
        const path = join(scratch, "sparse-4g.bin");
        sparse_file(path, size, starts, texts);
        const per_stretch = texts.map((text) => lines_of(native_of(text).stdout));
        const all = per_stretch.flat();
        await rows_after_scan(page, path, all, "over 4 GiB sparse");
        for (const [fraction, where] of [[0.5, "middle"], [1, "end"]]) {
            await scroll_to(page, fraction);
            rows_agree(all, await rows_in_view(page, `over 4 GiB at the ${where}`, sparse_wait_ms),
                       `over 4 GiB, scrolled to the ${where}`, read_at(path));
        }
        // The map: a click in the span of the fourth stretch lists its first run.
        const middle = starts[3] / (511 * 256);
        const box = await page.$eval(`${newest} .map`, (map) => {
            const area = map.getBoundingClientRect();
            return {left: area.left, top: area.top, width: area.width, height: area.height};
        });
        await page.mouse.click(box.left + (middle + 0.5) / spans * box.width,
                               box.top + box.height / 2);
        const before = per_stretch.slice(0, 3).flat().length;
        const rows = await rows_in_view(page, "the map's jump", sparse_wait_ms);
        check(rows[0][0] === before + 1, `the map's jump to the middle: the first row is ` +
              `${rows[0][0]}, the middle stretch's first run is ${before + 1}`);
        rows_agree(all, rows, "the map's jump to the middle", read_at(path));
        await (await context_agrees(page, read_at(path), 0,
                                    "the context view of the middle's first run")).close("Escape");
        await photograph(page, "map");
        // A search: its hits come from the stretches alone.
        const needle = Buffer.from("ab");
        const hits = all.filter((line) => line.includes(needle)).length;
        await page.check(`${newest} .kinds input[value="0"]`);
        await page.fill(`${newest} .query`, "ab");
        await page.setChecked(`${newest} .fold`, false);
        await page.waitForFunction(([newest, start]) =>
            document.querySelector(`${newest} .found`).textContent.startsWith(start),
            [newest, `${hits.toLocaleString()} of`], {timeout: sparse_wait_ms}).catch(() => {});
        const found = await page.textContent(`${newest} .found`);
        check(found.startsWith(`${hits.toLocaleString()} of`),
              `over 4 GiB sparse: the search says "${found}", the program's lines hold it ${hits} times`);
        unlinkSync(path);
    }
    check(errors.length === 0, `sparse files: page errors ${errors}`);
    await context.close();
}

// The bytes of file `name` in the page's private folder, carried out as a data: URL (as an
// array of numbers, 4 MiB take half a minute).
const saved_file = (page, name) => page.evaluate(async (name) => {
    const file = await (await (await navigator.storage.getDirectory())
        .getFileHandle(name)).getFile();
    return new Promise((done) => {
        const reader = new FileReader();
        reader.onload = () => done(reader.result);
        reader.readAsDataURL(file);
    });
}, name).then((url) => Buffer.from(url.slice(url.indexOf(",") + 1), "base64"));

// A download streamed into a file chosen with the save picker: it answers here with a file
// of the page's private folder, which the test reads back.
async function saving_with_the_picker(url) {
    const {context, page, errors} = await open_page(url, {keep_save_picker: true});
    await page.evaluate(() => {
        window.showSaveFilePicker = async ({suggestedName}) =>
            (await navigator.storage.getDirectory()).getFileHandle(suggestedName, {create: true});
    });
    const input = seeded("border_runs", 17, 3 << 20);
    writeFileSync(join(scratch, "picked.bin"), input);
    await page.setInputFiles("#chooser", join(scratch, "picked.bin"));
    await settled(page, 1, {downloads: false});
    await page.check(`${newest} .kinds input[value="0"]`);
    await page.click(".result button.download");
    await page.waitForFunction(() => /^Saved/.test(
        document.querySelector(".result .download-state").textContent), undefined,
        {timeout: 60000}).catch(() => {});
    const saved = await saved_file(page, "picked.bin.runs.txt");
    check(saved.equals(native_of(input).stdout),
          "saved with the picker: the file differs from the program's output");
    check(errors.length === 0, `saved with the picker: page errors ${errors}`);
    await context.close();
}

// Results saved in a folder as they are found: the browser's folder picker answers with the
// page's private folder, which the test can read back.
async function saving_to_a_folder(url) {
    const saved_names = (page) => page.evaluate(async () => {
        const names = [];
        for await (const name of (await navigator.storage.getDirectory()).keys()) names.push(name);
        return names.sort();
    });
    const open_saving = async () => {
        const opened = await open_page(url);
        await opened.page.evaluate(() => {
            window.showDirectoryPicker = () => navigator.storage.getDirectory();
        });
        await opened.page.click("#save-choose");
        await opened.page.waitForFunction(() => /saved in the chosen folder/.test(
            document.getElementById("save-where").textContent));
        return opened;
    };
    const small = seeded("text", 11, 5 << 20);
    const other = seeded("border_runs", 12, 1 << 20);
    writeFileSync(join(scratch, "saved-a.txt"), small);
    writeFileSync(join(scratch, "saved-b.bin"), other);

    // Two files, each saved whole under its own names.
    {
        const {context, page, errors} = await open_saving();
        await page.setInputFiles("#chooser", [join(scratch, "saved-a.txt"), join(scratch, "saved-b.bin")]);
        await settled(page, 2, {downloads: false});
        const names = await saved_names(page);
        check(JSON.stringify(names) === JSON.stringify(
                  ["saved-a.txt.progress.txt", "saved-a.txt.runs.txt", "saved-b.bin.progress.txt",
                   "saved-b.bin.runs.txt"]), `saved in a folder: the folder holds ${names}`);
        for (const [name, input] of [["saved-a.txt", small], ["saved-b.bin", other]]) {
            same_as_program({lines: await saved_file(page, `${name}.runs.txt`),
                             progress: await saved_file(page, `${name}.progress.txt`)},
                            input, `saved in a folder: ${name}`);
        }
        const said = await page.textContent(`${newest} .saved`);
        check(/saved-b\.bin\.runs\.txt/.test(said), `saved in a folder: the page says "${said}"`);
        await photograph(page, "saved");
        check(errors.length === 0, `saved in a folder: page errors ${errors}`);
        await context.close();
    }

    const path = join(scratch, "saved-cut.txt");
    const bytes = seeded("text", 13, 96 << 20);
    writeFileSync(path, bytes);
    // The page while it reads, on a page of its own: the scan may end while it is photographed.
    {
        const {context, page, errors} = await open_saving();
        await choose_and_wait_for_reading(page, path);
        await photograph(page, "reading");
        check(errors.length === 0, `reading: page errors ${errors}`);
        await context.close();
    }

    // Stopped: the files the scan made are gone, and the bar with them. Cut short: what was
    // read is saved under partial names, and equals the program's on those bytes.
    {
        const {context, page, errors} = await open_saving();
        await choose_and_wait_for_reading(page, path);
        await page.click("#stop");
        await page.waitForTimeout(500);
        const after_stop = await saved_names(page);
        check(after_stop.length === 0, `saved in a folder, stopped: the folder holds ${after_stop}`);
        check(await page.$eval("#bar", (bar) => bar.hidden), "stopped: the bar stays");

        await choose_and_wait_for_reading(page, path);
        truncateSync(path, 1 << 20);
        await scan_ended(page);
        await page.waitForSelector(".result:not([hidden]) .note", {timeout: 10000}).catch(() => {});
        const note = await page.textContent(".result .note").catch(() => "");
        const read = /first ([0-9,]+) bytes/.exec(note);
        check(read !== null, `saved in a folder, cut short: the note says "${note}"`);
        const names = await saved_names(page);
        check(JSON.stringify(names) === JSON.stringify(
                  ["saved-cut.txt.partial.progress.txt", "saved-cut.txt.partial.runs.txt"]),
              `saved in a folder, cut short: the folder holds ${names}`);
        if (read && names.length === 2) {
            const done = Number(read[1].replaceAll(",", ""));
            same_as_program({lines: await saved_file(page, names[1]),
                             progress: await saved_file(page, names[0])},
                            bytes.subarray(0, done), "saved in a folder, cut short");
        }
        check(errors.length === 0, `saved in a folder, cut short: page errors ${errors}`);
        await context.close();
    }
}

// Windows text (UTF-16): the wide model's runs of `input`, each {offset, text}. Its output,
// each run's offset, a tab and its text, is what the page downloads with offsets.
function wide_model_of(input) {
    const made = spawnSync(wide_model, [], {input, maxBuffer: 2 * input.length + (1 << 20)});
    if (made.status !== 0) throw new Error(`the wide model failed: ${made.stderr}`);
    const runs = lines_of(made.stdout).map((line) => {
        const tab = line.indexOf(9);
        return {offset: Number(line.subarray(0, tab).toString()),
                text: line.subarray(tab + 1, line.length - 1)};
    });
    return {output: made.stdout, runs};
}

const span_bytes = 511 * 256;
// A row shows a wide run's first letters, as Latin-1, then "…" when it has more.
const shown_letters = 1024;
const wide_row_text = (text) => text.length > shown_letters ?
    `${text.subarray(0, shown_letters).toString("latin1")}…` : text.toString("latin1");
const wide_lines = (runs, with_offsets) => Buffer.concat(runs.flatMap((run) =>
    [Buffer.from(with_offsets ? `${run.offset}\t` : ""), run.text, Buffer.from("\n")]));

// Each row of Windows text against the model's run at its position: its text and offset.
function wide_rows_agree(runs, rows, label) {
    for (const [position, set_size, text, offset_text] of rows) {
        const run = runs[position - 1];
        const expected = run && wide_row_text(run.text);
        if (set_size !== runs.length || text !== expected ||
            offset_of(offset_text, 10) !== run.offset) {
            check(false, `${label}: row ${position} of ${set_size} is "${text.slice(0, 80)}" at ` +
                  `${offset_text}, the model's run ${position} of ${runs.length} ` +
                  `"${expected && expected.slice(0, 80)}" at ${run && run.offset}`);
            return;
        }
    }
    check(true, label);
}

// A seeded file like a Windows program's bytes, with the spans that a wide run can meet: in
// its first `mixed` spans, UTF-16 words at even and odd offsets among random bytes and zeros,
// at each span border a run placed across it, at it, just after it or on its last byte, and a
// span with no zero byte; then zeros (spans left unread), a run over several spans with none
// starting in the middle one, more zeros, a run of more letters than a search's download
// keeps with the needle near its end, and a run that ends with the file. Gives the bytes and
// the spans of the borders.
const wide_needle = "NeedleHere";
function wide_file(seed, mixed, zero_free = mixed - 3) {
    let state = seed;
    const random = (below) => {
        state = (state * 1103515245 + 12345) >>> 0;
        return (state >>> 8) % below;
    };
    const letter_bytes = [...Array(256).keys()].filter((byte) =>
        (byte >= 65 && byte <= 90) || (byte >= 97 && byte <= 122) || byte >= 128);
    const letter = () => letter_bytes[random(letter_bytes.length)];
    const long_run = 200000;
    const longest = (1 << 20) + 5000;
    const spans = mixed + 12 + Math.ceil(2 * long_run / span_bytes) + 10 +
                  Math.ceil(2 * longest / span_bytes) + 3;
    const bytes = Buffer.alloc(spans * span_bytes + 77);
    // Writes a run of `count` letters at `at`, a non-letter unit on each side.
    const run_at = (at, count) => {
        bytes.fill(0x20, at - 2, at);
        for (let i = 0; i < count; ++i) {
            bytes[at + 2 * i] = letter();
            bytes[at + 2 * i + 1] = 0;
        }
        bytes.fill(0x20, Math.min(at + 2 * count, bytes.length),
                   Math.min(at + 2 * count + 2, bytes.length));
        return at + 2 * count + 2;
    };
    for (let at = 0; at < mixed * span_bytes;) {
        const pick = random(10);
        if (pick < 4) {
            if (random(2)) bytes[at++] = random(256);
            for (let count = 1 + random(30); count > 0; --count) {
                bytes[at++] = letter();
                bytes[at++] = 0;
            }
            bytes[at++] = [0x20, 0, 0x2E][random(3)];
            bytes[at++] = 0;
        } else if (pick < 7) {
            for (let count = 1 + random(20); count > 0; --count) bytes[at++] = random(256);
        } else {
            at += 1 + random(40);
        }
    }
    bytes.fill(0, mixed * span_bytes);
    // Across, at, just after, and on the last byte of each border.
    const placed = [[-6, 8], [-5, 8], [0, 5], [1, 5], [-1, 4], [-2, 6], [-7, 9]];
    const borders = [];
    for (let span = 1; span < mixed; ++span) {
        if (span === zero_free || span === zero_free + 1) continue;
        const [from, count] = placed[(span - 1) % placed.length];
        run_at(span * span_bytes + from, count);
        borders.push(span);
    }
    // A span with no zero byte, after a run that ends on its first border, and with a run
    // starting on its last byte.
    for (let at = zero_free * span_bytes; at < (zero_free + 1) * span_bytes; ++at) {
        bytes[at] = 1 + random(255);
    }
    run_at(zero_free * span_bytes - 12, 6);
    run_at((zero_free + 1) * span_bytes - 1, 5);
    borders.push(zero_free, zero_free + 1);
    // The run over several spans ends on a border, with no wide run in the spans after it.
    let at = (mixed + 12 + Math.ceil(2 * long_run / span_bytes)) * span_bytes - 2 * long_run;
    borders.push(Math.floor(at / span_bytes), Math.floor(at / span_bytes) + 1);
    at = run_at(at, long_run) + 10 * span_bytes + 1;
    const needle_place = longest - 40;
    const needle_at = at + 2 * needle_place;
    borders.push(Math.floor(at / span_bytes));
    run_at(at, longest);
    for (let i = 0; i < wide_needle.length; ++i) {
        bytes[needle_at + 2 * i] = wide_needle.charCodeAt(i);
    }
    // An even run, then an odd one whose last unit ends the file.
    run_at(bytes.length - 41, 6);
    run_at(bytes.length - 24, 12);
    borders.push(spans);
    return {bytes, borders};
}

// Windows text (UTF-16): its choice, count, rows across span borders and after the map's
// jumps, downloads with and without offsets, searches, the context view, against the wide
// model; then a Windows program's wide runs.
async function windows_text(url) {
    const {context, page, errors} = await open_page(url);
    const {bytes, borders} = wide_file(23, 12);
    const path = join(scratch, "wide.bin");
    writeFileSync(path, bytes);
    const model = wide_model_of(bytes);
    const runs = model.runs;
    check(runs.some((run) => run.offset % 2 === 1) && runs.some((run) => run.offset % 2 === 0) &&
          runs.some((run) => run.text.length > shown_letters),
          "Windows text: the file lacks runs of both alignments or a long run");
    await page.setInputFiles("#chooser", path);
    await settled(page, 1, {downloads: false});
    await page.check(`${newest} .kinds input[value="3"]`);
    await page.waitForTimeout(100);
    const shown = await page.textContent(`${newest} .kinds label:has(input[value="3"])`);
    check(shown.trim().startsWith("Windows text (UTF-16)") &&
          shown.includes(`(${runs.length.toLocaleString()})`),
          `Windows text: the choice says "${shown}", the model finds ${runs.length} runs`);
    for (const [fraction, where] of [[0, "top"], [0.5, "middle"], [1, "end"]]) {
        await scroll_to(page, fraction);
        wide_rows_agree(runs, await rows_in_view(page, `Windows text at the ${where}`),
                        `Windows text, scrolled to the ${where}`);
    }
    // The map's jump to each border's span lists its first run: the first that starts in it.
    const spans = Math.ceil(bytes.length / span_bytes);
    for (const span of borders.filter((span) => span < spans)) {
        const box = await page.$eval(`${newest} .map`, (map) => {
            const area = map.getBoundingClientRect();
            return {left: area.left, top: area.top, width: area.width, height: area.height};
        });
        await page.mouse.click(box.left + (span + 0.5) / spans * box.width,
                               box.top + box.height / 2);
        const first = runs.findIndex((run) => run.offset >= span * span_bytes);
        const label = `Windows text, the map's jump to span ${span}`;
        const rows = await rows_in_view(page, label);
        check(first === -1 || rows.some((row) => row[0] === first + 1),
              `${label}: rows ${rows.map((row) => row[0])}, its first run is ${first + 1}`);
        wide_rows_agree(runs, rows, label);
    }
    check((await download_of(page, "runs")).equals(wide_lines(runs, false)),
          "Windows text: the download differs from the model's runs");
    await page.check(`${newest} .offsets`);
    check((await download_of(page, "runs")).equals(model.output),
          "Windows text: the download with offsets differs from the model's");
    await page.uncheck(`${newest} .offsets`);
    await scroll_to(page, 0);
    await (await context_agrees(page, bytes, 1, "Windows text: the context view")).close("Escape");

    // Searches, against the model's runs that hold the text: the needle past the letters a
    // row shows, in a run longer than a download keeps; two letters in either case; a byte
    // from 0x80 up; a character no wide run holds, answered at once.
    const fold = (bytes) => Buffer.from(bytes.map((byte) => byte >= 65 && byte <= 90 ? byte + 32 : byte));
    for (const [text, any_case] of [[wide_needle.toLowerCase(), true], ["ab", false],
                                    ["Ab", true], ["é", true], ["€", true]]) {
        const needle = Buffer.from(text, "latin1");
        const expected = text === "€" ? [] : runs.filter((run) =>
            (any_case ? fold(run.text) : run.text).includes(any_case ? fold(needle) : needle));
        const label = `Windows text, search "${text}"${any_case ? " in any case" : ""}`;
        await page.setChecked(`${newest} .fold`, any_case);
        await page.fill(`${newest} .query`, text);
        const start = expected.length === 0 ? "No" :
            `${expected.length.toLocaleString()} of ${runs.length.toLocaleString()}`;
        await page.waitForFunction(([start, newest]) =>
            document.querySelector(`${newest} .found`).textContent.startsWith(start),
            [start, newest], {timeout: 60000}).catch(() => {});
        const found = await page.textContent(`${newest} .found`);
        check(found.startsWith(start) && !found.includes(text),
              `${label}: the page says "${found}", the model's runs hold it ${expected.length} times`);
        if (expected.length === 0) {
            check(!await page.isVisible(`${newest} button.download`),
                  `${label}: a download of no runs is offered`);
            continue;
        }
        for (const fraction of [0, 1]) {
            await scroll_to(page, fraction);
            wide_rows_agree(expected, await rows_in_view(page, label), `${label}, at ${fraction}`);
        }
        await page.check(`${newest} .offsets`);
        check((await download_of(page, "runs")).equals(wide_lines(expected, true)),
              `${label}: the matching runs downloaded with offsets differ from the model's`);
        await page.uncheck(`${newest} .offsets`);
    }
    await page.fill(`${newest} .query`, "");
    await page.waitForFunction((newest) =>
        document.querySelector(`${newest} .found`).textContent === "", newest);

    // A file of UTF-16 text alone has no other runs: it opens on Windows text.
    const utf16 = Buffer.from("Windows keeps its messages, names and paths as UTF-16: " +
                              "C:\\Program Files\\Café\\Überall.exe, ok.", "utf16le");
    writeFileSync(join(scratch, "utf16.txt"), utf16);
    await page.setInputFiles("#chooser", join(scratch, "utf16.txt"));
    await settled(page, 2, {downloads: false});
    const of_utf16 = wide_model_of(utf16).runs;
    const opened = await page.$eval(`${newest} .kinds input:checked`, (input) => input.value);
    const summary = await page.textContent(`${newest} .count`);
    check(opened === "3" && of_utf16.length > 0 && summary.startsWith(
              `No runs of letters as bytes; ${of_utf16.length} runs of Windows text`),
          `UTF-16 text alone: opens on kind ${opened}, says "${summary}", the model finds ` +
          `${of_utf16.length} runs`);
    wide_rows_agree(of_utf16, await rows_in_view(page, "UTF-16 text alone"), "UTF-16 text alone");

    // A Windows program: its own wide runs, those of the Windows build's program.
    if (windows_program && existsSync(windows_program)) {
        const program_bytes = readFileSync(windows_program);
        const of_program = wide_model_of(program_bytes);
        await page.setInputFiles("#chooser", windows_program);
        await settled(page, 3, {downloads: false});
        await page.check(`${newest} .kinds input[value="3"]`);
        const said = await page.textContent(`${newest} .kinds label:has(input[value="3"])`);
        check(of_program.runs.length > 0 &&
              said.includes(`(${of_program.runs.length.toLocaleString()})`),
              `a Windows program: the choice says "${said}", the model finds ` +
              `${of_program.runs.length} runs`);
        await scroll_to(page, 0);
        wide_rows_agree(of_program.runs, await rows_in_view(page, "a Windows program"),
                        "a Windows program, its first rows");
        await page.check(`${newest} .offsets`);
        check((await download_of(page, "runs")).equals(of_program.output),
              "a Windows program: its wide runs downloaded with offsets differ from the model's");
        await page.uncheck(`${newest} .offsets`);
        await page.$eval(`${newest} .list`, (list) => list.scrollIntoView());
    } else {
        console.log("  Windows text of a Windows program: not checked, no Windows build given");
    }
    await photograph(page, "wide");
    check(errors.length === 0, `Windows text: page errors ${errors}`);
    await context.close();
}

const only = process.env.LETTERRUNS_WEB_ONLY;
const parts = {saving_to_a_folder, saving_with_the_picker, zero_cases, searching_and_scrolling,
               sparse_files, faults_a_person_meets, windows_text};
try {
    for (const [name, part] of Object.entries(parts)) {
        if (!only || only === name) await part(http_url);
    }
    if (!only || only === "compare") {
        for (const [name] of inputs) {
            await compare(http_url, name, "from 127.0.0.1", name === "large.txt" ? "done" : null);
        }
        await compare(pathToFileURL(page_path).href, "high-bytes-crlf.bin", "from file://", null);
    }
} finally {
    await browser.close();
    server.close();
}
console.log(`screenshots of each state: ${join(scratch, "*.png")}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
