// The page in Debian's Chromium, served on 127.0.0.1 and opened as a file: several files are
// chosen, and each download must be byte for byte what the native program writes; the rows
// shown, each kind of run, searches and the map's jumps against the program's lines; then what
// a person meets: a second file chosen as the first finishes, the same file chosen again after
// it changed, a file that changes while it is read or after its scan, several files at once,
// the zero cases. Each state is photographed at 1280 and 390 px, light and dark.
//   node browser_test.mjs PAGE PROGRAM CORPUS_GEN SCRATCH_DIR
import {spawnSync} from "node:child_process";
import {createServer} from "node:http";
import {appendFileSync, closeSync, existsSync, ftruncateSync, mkdirSync, openSync, readFileSync,
        renameSync, truncateSync, unlinkSync, writeFileSync, writeSync} from "node:fs";
import {join, resolve} from "node:path";
import {pathToFileURL} from "node:url";

const [page_path, program, corpus_gen, scratch] = process.argv.slice(2).map((p) => resolve(p));
const chromium_path = process.env.CHROMIUM || "/usr/bin/chromium";
if (!existsSync(chromium_path)) {
    console.log(`browser test SKIPPED: ${chromium_path} not found (Debian package chromium)`);
    process.exit(77);
}
let chromium;
try {
    ({chromium} = await import("playwright-core"));
} catch {
    console.log("browser test SKIPPED: playwright-core is not installed (npm ci --prefix web/test)");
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

// A download of the newest result section (or `section`): the runs shown, or the progress log.
// The page streams into a Blob here: the save picker is taken away by open_page.
async function download_of(page, what, section = ".result") {
    const [download] = await Promise.all([
        page.waitForEvent("download", {timeout: 600000}),
        page.click(`${section} button.${what === "progress" ? "progress" : "download"}`)]);
    return readFileSync(await download.path());
}
async function downloads_of(page, section = ".result") {
    return {lines: await download_of(page, "runs", section),
            progress: await download_of(page, "progress", section)};
}

async function open_page(url, {keep_save_picker = false} = {}) {
    const context = await browser.newContext({acceptDownloads: true});
    const page = await context.newPage();
    if (!keep_save_picker) await page.addInitScript(() => { delete window.showSaveFilePicker; });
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

// Photographs the page as it is at 1280 and 390 px wide, light and dark.
async function photograph(page, name) {
    const size = page.viewportSize();
    for (const [width, height] of [[1280, 900], [390, 844]]) {
        await page.setViewportSize({width, height});
        for (const scheme of ["light", "dark"]) {
            await page.emulateMedia({colorScheme: scheme});
            await page.waitForTimeout(50);
            await page.screenshot({path: join(scratch, `${name}-${width}-${scheme}.png`),
                                   fullPage: width === 1280});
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
    const count = await page.textContent(".result .count");
    const download_hidden = await page.$eval(".result button.download", (button) => button.hidden);
    const downloads = download_hidden ? null : await downloads_of(page);
    console.log(`  the page says: ${await page.textContent("#status")}`);
    if (shots) await photograph(page, shots);
    await context.close();
    return {bar_hidden, downloads, requests, errors, seconds, message, count, download_hidden};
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
        check(/empty/.test(got.message) && /no runs/.test(got.count),
              `${label}: the page says "${got.message}", "${got.count}"`);
        check(got.download_hidden, `${label}: a download of no runs is offered`);
        return;
    }
    check(got.downloads.lines.equals(native.stdout),
          `${label}: lines differ from the program's standard output`);
    check(got.downloads.progress.equals(native.stderr),
          `${label}: progress lines differ from the program's standard error`);
    const rate = input.length / 1e6 / Math.max(got.seconds, 1e-3);
    console.log(`${label}: ${input.length} bytes, ${got.downloads.lines.length} ` +
                `bytes of lines, ${got.seconds.toFixed(2)} s in the page (${rate.toFixed(0)} MB/s)`);
}

// The results on the page once no scan is under way: what it says, and each section's file
// name and downloads, newest first.
async function settled(page, sections, {downloads = true} = {}) {
    await page.waitForFunction((count) =>
        document.querySelectorAll(".result:not([hidden])").length === count &&
        document.getElementById("stop").hidden, sections, {timeout: 600000});
    const names = await page.$$eval(".result h2 .name", (all) => all.map((h) => h.textContent));
    const results = [];
    for (let i = 1; i <= sections && downloads; ++i) {
        results.push(await downloads_of(page, `.result:nth-child(${i})`));
    }
    return {names, results, message: await page.textContent("#message"),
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
async function rows_in_view(page, label) {
    await page.waitForTimeout(100);
    await page.waitForFunction(() => document.querySelectorAll(".result .list .row").length > 0,
                               undefined, {timeout: 10000}).catch(() => {});
    const rows = await page.$$eval(".result .list .row", (all_rows) => all_rows.map((row) =>
        [Number(row.getAttribute("aria-posinset")), Number(row.getAttribute("aria-setsize")),
         row.querySelector(".run").textContent,
         row.querySelector(".offset") ? row.querySelector(".offset").textContent : null]));
    check(rows.length > 0, `${label}: no rows shown`);
    return rows;
}

// Each row against the program's line at its position, and the file's bytes at the row's
// offset (hexadecimal, or decimal with commas) against the line.
function rows_agree(lines, rows, label, input, radix = 16) {
    for (const [position, set_size, text, offset_text] of rows) {
        const line = lines[position - 1];
        const body = line && line.subarray(0, line.length - 1);
        const expected = line && new TextDecoder().decode(body);
        if (set_size !== lines.length || text !== expected) {
            check(false, `${label}: row ${position} of ${set_size} is "${text}", ` +
                  `the program's line "${expected}" of ${lines.length}`);
            return;
        }
        const offset = radix === 16 ? parseInt(offset_text, 16) :
            Number(String(offset_text).replaceAll(",", ""));
        if (!input.subarray(offset, offset + body.length).equals(body)) {
            check(false, `${label}: row ${position} "${text}" is not at its offset ${offset_text}`);
            return;
        }
    }
    check(true, label);
}

// Chooses the row at `index` in view: the context view shows its chunk, the run's bytes
// marked there, at the row's offset.
async function context_agrees(page, input, index, label) {
    const row = (await rows_in_view(page, label))[index];
    await page.click(`.result .list .row:nth-child(${index + 1})`);
    await page.waitForSelector(".result .context:not([hidden])", {timeout: 10000}).catch(() => {});
    const marked = await page.$$eval(".result .context mark.hex", (marks) =>
        marks.map((mark) => mark.textContent.trim()).join(""));
    const offset = parseInt(row[3], 16);
    const heading = await page.textContent(".result .context div:first-child").catch(() => "");
    const chunk = Math.floor(offset / 511) * 511;
    check(Buffer.from(marked, "hex").equals(input.subarray(offset, offset + Buffer.from(marked, "hex").length)) &&
          Buffer.from(marked, "hex").toString("latin1").length > 3 &&
          heading.startsWith(`Chunk at ${chunk.toLocaleString("en")}`),
          `${label}: the context view marks ${marked} under "${heading}", the run at ${offset}`);
}

const scroll_to = (page, fraction) => page.$eval(".result .list", (list, fraction) => {
    list.scrollTop = fraction * (list.scrollHeight - list.clientHeight);
}, fraction);

async function faults_a_person_meets(url) {
    const small = seeded("text", 5, 3 << 20);
    const other = seeded("border_runs", 6, 2 << 20);
    writeFileSync(join(scratch, "first.txt"), small);
    writeFileSync(join(scratch, "second.bin"), other);

    // A second file chosen the moment the first is read in: the page ends on the second's
    // results, named as the second, with the first's results beside them, and no Stop.
    {
        const {context, page, errors} = await open_page(url);
        await page.setInputFiles("#chooser", join(scratch, "first.txt"));
        await page.waitForFunction(() => {
            const bar = document.getElementById("bar");
            return bar.max > 1 && bar.value === bar.max;
        });
        await page.setInputFiles("#chooser", join(scratch, "second.bin"));
        const got = await settled(page, await page.$$eval(".result", (all) => all.length));
        check(/second\.bin/.test(got.message), `race: the page says "${got.message}"`);
        check(got.names[0].startsWith("second.bin"), `race: newest results are ${got.names[0]}`);
        check(got.bar_hidden, "race: the bar stays after the scans");
        same_as_program(got.results[0], other, "race: second file");
        if (got.names.length === 2) same_as_program(got.results[1], small, "race: first file");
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
        same_as_program(await downloads_of(page, ".result:nth-child(1)"), other,
                        "the same file again, changed");
        const times = await page.$$eval(".result .scanned", (all) => all.map((e) => e.textContent));
        check(times.every((time) => /scanned at/.test(time)),
              `the same file again: the headings say ${times}`);
        await page.$eval(".result:nth-child(2) .list", (list) => { list.scrollTop = 400; });
        await page.waitForFunction(() => !document.querySelector(".result:nth-child(2) .note").hidden,
                                   undefined, {timeout: 10000}).catch(() => {});
        const note = await page.textContent(".result:nth-child(2) .note");
        check(/changed on disk since it was scanned/.test(note) &&
              await page.isVisible(".result:nth-child(2) .note button"),
              `the same file again: the earlier result says "${note}"`);
        check(got.names.length === 2, "the same file again: two results");
        await photograph(page, "changed-after-scan");
        check(errors.length === 0, `the same file again: page errors ${errors}`);
        await context.close();
    }

    // Several files at once: each read in turn, each with its own results.
    {
        const {context, page, errors} = await open_page(url);
        await page.setInputFiles("#chooser", [join(scratch, "first.txt"), join(scratch, "second.bin")]);
        const got = await settled(page, 2);
        check(got.names[0].startsWith("second.bin") && got.names[1].startsWith("first.txt"),
              `several files: results named ${got.names}`);
        same_as_program(got.results[0], other, "several files: second");
        same_as_program(got.results[1], small, "several files: first");
        check(errors.length === 0, `several files: page errors ${errors}`);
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

// The zero cases: a file with no runs, a search with no match, a long search text.
async function zero_cases(url) {
    const {context, page, errors} = await open_page(url);
    await photograph(page, "start");
    writeFileSync(join(scratch, "no-runs.bin"), Buffer.alloc(5000, 0x20));
    await page.setInputFiles("#chooser", join(scratch, "no-runs.bin"));
    await settled(page, 1, {downloads: false});
    const said = await page.textContent(".result .count");
    check(/no runs/i.test(said) && !await page.isVisible(".result button.download") &&
          !await page.isVisible(".result .with-offsets") &&
          !await page.isVisible(".result .list") && !await page.isVisible(".result .search"),
          `a file with no runs: the page says "${said}" and offers more`);
    await photograph(page, "no-runs");
    writeFileSync(join(scratch, "few-runs.txt"), seeded("text", 3, 200000));
    await page.setInputFiles("#chooser", join(scratch, "few-runs.txt"));
    await settled(page, 2, {downloads: false});
    await page.fill(".result .query", "qqqqqqqqqq");
    await page.waitForFunction(() => /No run holds/.test(
        document.querySelector(".result .found").textContent), undefined, {timeout: 30000})
        .catch(() => {});
    check(/No run holds/.test(await page.textContent(".result .found")) &&
          !await page.isVisible(".result button.download") &&
          !await page.isVisible(".result .list"),
          `no match: the page says "${await page.textContent(".result .found")}" and offers more`);
    await photograph(page, "no-match");
    // A long search text wraps: the page is no wider than its window.
    await page.setViewportSize({width: 1000, height: 800});
    await page.fill(".result .query", "x".repeat(10000));
    await page.waitForFunction(() => /No run holds/.test(
        document.querySelector(".result .found").textContent), undefined, {timeout: 30000})
        .catch(() => {});
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    check(width <= 1000, `a long search text: the page is ${width} px wide in a 1000 px window`);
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
        await page.check(`.result .kinds input[value="${kind}"]`);
        await page.waitForTimeout(100);
        const label = `kind ${kind}`;
        const shown = await page.textContent(`.result .kinds label:nth-of-type(${kind + 1})`);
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
    await page.check('.result .kinds input[value="0"]');

    // Searches of each kind, against the program's lines of the kind that hold the text.
    const fold = (bytes) => Buffer.from(bytes.map((byte) => byte >= 65 && byte <= 90 ? byte + 32 : byte));
    for (const [text, any_case, kind] of [["ab", true, 0], ["AB", false, 0], ["é", true, 2],
                                          ["Zq", true, 1]]) {
        const needle = any_case ? fold(Buffer.from(text)) : Buffer.from(text);
        const expected = all.filter((line) => kinds[kind](body(line)) &&
                                              (any_case ? fold(line) : line).includes(needle));
        const of_kind = all.filter((line) => kinds[kind](body(line))).length;
        const label = `search "${text}"${any_case ? " in any case" : ""} of kind ${kind}`;
        await page.check(`.result .kinds input[value="${kind}"]`);
        await page.setChecked(".result .fold", any_case);
        await page.fill(".result .query", text);
        const start = `${expected.length.toLocaleString()} of ${of_kind.toLocaleString()}`;
        await page.waitForFunction((start) =>
            document.querySelector(".result .found").textContent.startsWith(start),
            start, {timeout: 60000}).catch(() => {});
        const found = await page.textContent(".result .found");
        check(found.startsWith(start), `${label}: the page says "${found}", the program's ` +
              `lines of the kind hold it ${expected.length} times of ${of_kind}`);
        for (const fraction of [0, 1]) {
            await scroll_to(page, fraction);
            rows_agree(expected, await rows_in_view(page, label), `${label}, at ${fraction}`,
                       input);
        }
        const marked = await page.$$eval(".result .list .row", (rows) =>
            rows.map((row) => [...row.querySelectorAll("mark")].map((mark) => mark.textContent)));
        check(marked.every((marks) => marks.length > 0 && marks.every((mark) =>
                  (any_case ? mark.toLowerCase() : mark) === (any_case ? text.toLowerCase() : text))),
              `${label}: the rows mark ${JSON.stringify(marked.slice(0, 3))}`);
        check((await download_of(page, "runs")).equals(Buffer.concat(expected)),
              `${label}: the matching lines downloaded differ from the program's`);
        if (text === "ab") await photograph(page, "search");
    }
    // Emptied, the search shows all the runs again.
    await page.check('.result .kinds input[value="0"]');
    await page.fill(".result .query", "");
    await page.waitForFunction(() => document.querySelector(".result .found").textContent === "");
    await scroll_to(page, 0);
    rows_agree(all, await rows_in_view(page, "search emptied"), "search emptied", input);
    // Offsets in decimal; a download of every run after its offset and a tab.
    await page.selectOption(".result .radix", "10");
    rows_agree(all, await rows_in_view(page, "in decimal"), "offsets in decimal", input, 10);
    await page.check(".result .offsets");
    const with_offsets = lines_of(await download_of(page, "runs"));
    check(with_offsets.length === all.length && with_offsets.every((line, i) => {
        const tab = line.indexOf(9);
        const offset = Number(line.subarray(0, tab).toString());
        const run = line.subarray(tab + 1);
        return run.equals(all[i]) && input.subarray(offset, offset + run.length - 1)
            .equals(run.subarray(0, run.length - 1));
    }), "a download with offsets: its lines differ from the program's, or its offsets from " +
        "where the runs are");
    await page.uncheck(".result .offsets");
    await page.selectOption(".result .radix", "16");
    await context_agrees(page, input, 3, "the context view");
    await photograph(page, "context");
    check(errors.length === 0, `searching: page errors ${errors}`);
    await context.close();
}

// A sparse file of 1 GiB with text in three stretches, at its start, its middle and its end:
// the rows of each against the program's lines, and the map's jump to the middle.
async function a_large_sparse_file(url) {
    const group_size = 511 * 256;
    const size = 1 << 30;
    const groups = Math.ceil(size / group_size);
    const stretch = 1 << 20;
    const middle = Math.floor(groups / 2) * group_size;
    const starts = [0, middle, size - stretch];
    const path = join(scratch, "sparse.bin");
    const handle = openSync(path, "w");
    ftruncateSync(handle, size);
    const texts = starts.map((start, i) => seeded("text", 30 + i, stretch));
    starts.forEach((start, i) => writeSync(handle, texts[i], 0, stretch, start));
    closeSync(handle);
    // Zeros part the stretches, and each starts a chunk, so the program's lines of the whole
    // are those of each stretch in turn.
    const before_middle = lines_of(native_of(Buffer.concat([texts[0]])).stdout).length;
    const whole = readFileSync(path);
    const all = lines_of(native_of(whole).stdout);
    const {context, page, errors} = await open_page(url);
    await page.setInputFiles("#chooser", path);
    await settled(page, 1, {downloads: false});
    for (const [fraction, where] of [[0, "top"], [0.5, "middle"], [1, "end"]]) {
        await scroll_to(page, fraction);
        rows_agree(all, await rows_in_view(page, `1 GiB at the ${where}`),
                   `1 GiB, scrolled to the ${where}`, whole);
    }
    // The map: a click in the middle group lists its first run.
    const box = await page.$eval(".result .map", (map) => {
        const area = map.getBoundingClientRect();
        return {left: area.left, top: area.top, width: area.width, height: area.height};
    });
    await page.mouse.click(box.left + (Math.floor(groups / 2) + 0.5) / groups * box.width,
                           box.top + box.height / 2);
    const rows = await rows_in_view(page, "the map's jump");
    check(rows[0][0] === before_middle + 1,
          `the map's jump to the middle: the first row is ${rows[0][0]}, the middle's first run ` +
          `is ${before_middle + 1}`);
    rows_agree(all, rows, "the map's jump to the middle", whole);
    await context_agrees(page, whole, 0, "the context view of the middle's first run");
    await photograph(page, "map");
    check(errors.length === 0, `1 GiB: page errors ${errors}`);
    await context.close();
    unlinkSync(path);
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
        const said = await page.textContent(".result .saved");
        check(/saved-b\.bin\.runs\.txt/.test(said), `saved in a folder: the page says "${said}"`);
        await photograph(page, "saved");
        check(errors.length === 0, `saved in a folder: page errors ${errors}`);
        await context.close();
    }

    // Stopped: the files the scan made are gone, and the bar with them. Cut short: what was
    // read is saved under partial names, and equals the program's on those bytes.
    {
        const {context, page, errors} = await open_saving();
        const path = join(scratch, "saved-cut.txt");
        const bytes = seeded("text", 13, 96 << 20);
        writeFileSync(path, bytes);
        await choose_and_wait_for_reading(page, path);
        await photograph(page, "reading");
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

const only = process.env.LETTERRUNS_WEB_ONLY;
const parts = {saving_to_a_folder, saving_with_the_picker, zero_cases, searching_and_scrolling,
               a_large_sparse_file, faults_a_person_meets};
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
