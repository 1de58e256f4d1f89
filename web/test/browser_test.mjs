// The page in Debian's Chromium, served on 127.0.0.1 and opened as a file: several files are
// chosen, and each download must be byte for byte what the native program writes; then what a
// person meets: a second file chosen as the first finishes, the same file chosen again after
// it changed, a file that changes while it is read, several files at once.
//   node browser_test.mjs PAGE PROGRAM CORPUS_GEN SCRATCH_DIR
import {spawnSync} from "node:child_process";
import {createServer} from "node:http";
import {existsSync, mkdirSync, readFileSync, truncateSync, writeFileSync} from "node:fs";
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

// The newest result section's downloads, and what the page says.
async function downloads_of(page, section = ".result") {
    const got = {};
    for (const kind of ["lines", "progress"]) {
        const [download] = await Promise.all([page.waitForEvent("download"),
                                              page.click(`${section} a.${kind}`)]);
        got[kind] = readFileSync(await download.path());
    }
    return got;
}

async function open_page(url) {
    const context = await browser.newContext({acceptDownloads: true});
    const page = await context.newPage();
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

function native_of(input) {
    return spawnSync(program, [], {input, maxBuffer: 2 * input.length + (1 << 20)});
}

async function scan_in_page(url, name, screenshot) {
    const {context, page, requests, errors} = await open_page(url);
    const started = Date.now();
    await page.setInputFiles("#chooser", join(scratch, name));
    await page.waitForSelector(".result:not([hidden])", {timeout: 600000});
    const seconds = (Date.now() - started) / 1000;
    const bar = await page.$eval("#bar", (bar) => [bar.value, bar.max]);
    const downloads = await downloads_of(page);
    const message = await page.textContent("#message");
    console.log(`  the page says: ${await page.textContent("#status")}`);
    if (screenshot) await page.screenshot({path: screenshot, fullPage: true});
    await context.close();
    return {bar, downloads, requests, errors, seconds, message};
}

async function compare(url, name, how, screenshot) {
    const input = readFileSync(join(scratch, name));
    const native = native_of(input);
    const got = await scan_in_page(url, name, screenshot);
    const label = `${name} ${how}`;
    check(got.errors.length === 0, `${label}: page errors ${got.errors}`);
    check(got.requests.length === 0, `${label}: network requests ${got.requests}`);
    check(got.bar[0] === got.bar[1], `${label}: progress bar at ${got.bar[0]} of ${got.bar[1]}`);
    check(got.downloads.lines.equals(native.stdout),
          `${label}: lines differ from the program's standard output`);
    check(got.downloads.progress.equals(native.stderr),
          `${label}: progress lines differ from the program's standard error`);
    if (input.length === 0) {
        check(/empty/.test(got.message), `${label}: no message about the empty file`);
    }
    const rate = input.length / 1e6 / Math.max(got.seconds, 1e-3);
    console.log(`${label}: ${input.length} bytes, ${got.downloads.lines.length} ` +
                `bytes of lines, ${got.seconds.toFixed(2)} s in the page (${rate.toFixed(0)} MB/s)`);
}

// The results on the page once no scan is under way: what it says, and each section's file
// name and downloads, newest first.
async function settled(page, sections) {
    await page.waitForFunction((count) =>
        document.querySelectorAll(".result:not([hidden])").length === count &&
        document.getElementById("stop").hidden, sections, {timeout: 600000});
    const names = await page.$$eval(".result h2", (all) => all.map((h) => h.textContent));
    const results = [];
    for (let i = 1; i <= sections; ++i) {
        results.push(await downloads_of(page, `.result:nth-child(${i})`));
    }
    return {names, results, message: await page.textContent("#message"),
            bar: await page.$eval("#bar", (bar) => [bar.value, bar.max])};
}

// Chooses the file at `path` and returns once the page has read some of it.
async function choose_and_wait_for_reading(page, path) {
    await page.setInputFiles("#chooser", path);
    await page.waitForFunction(() => document.getElementById("bar").value > 0,
                               undefined, {polling: 1});
}

function same_as_program(got, input, label) {
    const native = native_of(input);
    check(got.lines.equals(native.stdout), `${label}: lines differ from the program's`);
    check(got.progress.equals(native.stderr), `${label}: progress lines differ from the program's`);
}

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
        check(got.bar[0] === got.bar[1], `race: the bar stands at ${got.bar[0]} of ${got.bar[1]}`);
        same_as_program(got.results[0], other, "race: second file");
        if (got.names.length === 2) same_as_program(got.results[1], small, "race: first file");
        await page.screenshot({path: join(scratch, "race.png"), fullPage: true});
        check(errors.length === 0, `race: page errors ${errors}`);
        await context.close();
    }

    // The same file chosen again, after it changed on disk: read again, as it is now.
    {
        const {context, page, errors} = await open_page(url);
        const path = join(scratch, "again.txt");
        writeFileSync(path, small);
        await page.setInputFiles("#chooser", path);
        await settled(page, 1);
        writeFileSync(path, other);
        await page.setInputFiles("#chooser", path);
        const got = await settled(page, 2);
        same_as_program(got.results[0], other, "the same file again, changed");
        same_as_program(got.results[1], small, "the same file, first time");
        await page.screenshot({path: join(scratch, "same-file-again.png"), fullPage: true});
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
        await page.screenshot({path: join(scratch, "several-files.png"), fullPage: true});
        check(errors.length === 0, `several files: page errors ${errors}`);
        await context.close();
    }

    // A file cut short while it is read: plain words, and the runs of what was read kept,
    // marked partial, as the program writes them for those bytes.
    {
        const {context, page, errors} = await open_page(url);
        const path = join(scratch, "shrinking.txt");
        const bytes = seeded("text", 7, 96 << 20);
        writeFileSync(path, bytes);
        await choose_and_wait_for_reading(page, path);
        truncateSync(path, 1 << 20);
        const got = await settled(page, 1);
        check(/could not be read to its end/.test(got.message) && !/network/i.test(got.message),
              `a file cut short: the page says "${got.message}"`);
        const note = await page.textContent(".result .note");
        const read = /first ([0-9,]+) bytes/.exec(note);
        check(read !== null, `a file cut short: the note says "${note}"`);
        if (read) {
            const done = Number(read[1].replaceAll(",", ""));
            same_as_program(got.results[0], bytes.subarray(0, done), "a file cut short: what was read");
        }
        await page.screenshot({path: join(scratch, "cut-short.png"), fullPage: true});
        check(errors.length === 0, `a file cut short: page errors ${errors}`);
        await context.close();
    }
}

// The list of a result's lines and the search over them, on a text file of about 4 million
// lines: too many rows for the browser to lay out, so the list scrolls in proportion; its
// runs fill the worker's staging area more than once.
async function searching_and_scrolling(url) {
    const input = seeded("text", 9, 48 << 20);
    writeFileSync(join(scratch, "search.txt"), input);
    const native = native_of(input).stdout;
    const all = [];
    for (let start = 0; start < native.length;) {
        const end = native.indexOf(10, start);
        all.push(native.subarray(start, end + 1));
        start = end + 1;
    }
    const {context, page, errors} = await open_page(url);
    await page.setInputFiles("#chooser", join(scratch, "search.txt"));
    await settled(page, 1);

    // The rows in view, each against the program's line at its position.
    const rows_agree = async (label) => {
        await page.waitForTimeout(100);
        const rows = await page.$$eval(".result .list .row", (all_rows) => all_rows.map((row) =>
            [Number(row.getAttribute("aria-posinset")), Number(row.getAttribute("aria-setsize")),
             row.textContent]));
        check(rows.length > 5, `${label}: ${rows.length} rows shown`);
        return rows;
    };
    const shown_lines = (lines, rows, label) => {
        for (const [position, set_size, text] of rows) {
            const line = lines[position - 1];
            const expected = line && new TextDecoder().decode(line.subarray(0, line.length - 1));
            if (set_size !== lines.length || text !== expected) {
                check(false, `${label}: row ${position} of ${set_size} is "${text}", ` +
                      `the program's line "${expected}" of ${lines.length}`);
                return;
            }
        }
        check(true, label);
    };
    const scroll_to = (fraction) => page.$eval(".result .list", (list, fraction) => {
        list.scrollTop = fraction * (list.scrollHeight - list.clientHeight);
    }, fraction);

    for (const [fraction, label] of [[0, "top"], [0.5, "middle"], [0.999, "near the end"],
                                     [1, "end"]]) {
        await scroll_to(fraction);
        const rows = await rows_agree(`all lines, scrolled to the ${label}`);
        shown_lines(all, rows, `all lines, scrolled to the ${label}`);
        if (fraction === 0) check(rows[0][0] === 1, `top: the first row is line ${rows[0][0]}`);
        if (fraction === 1) {
            check(rows[rows.length - 1][0] === all.length,
                  `end: the last row is line ${rows[rows.length - 1][0]} of ${all.length}`);
        }
    }
    await page.screenshot({path: join(scratch, "list-end.png"), fullPage: true});

    // Searches, each against the program's lines that hold the text: their count, the list at
    // its top and end, and the download of the matching lines.
    const fold = (bytes) => Buffer.from(bytes.map((byte) => byte >= 65 && byte <= 90 ? byte + 32 : byte));
    for (const [text, any_case] of [["ab", true], ["AB", false], ["é", true], ["Zq", true],
                                    ["no such run at all", true]]) {
        const needle = any_case ? fold(Buffer.from(text)) : Buffer.from(text);
        const expected = all.filter((line) => (any_case ? fold(line) : line).includes(needle));
        const label = `search "${text}"${any_case ? " in any case" : ""}`;
        await page.setChecked(".result .fold", any_case);
        await page.fill(".result .query", text);
        await page.waitForFunction((count) =>
            document.querySelector(".result .found").textContent.startsWith(`${count} of`),
            expected.length.toLocaleString(), {timeout: 60000}).catch(() => {});
        const found = await page.textContent(".result .found");
        check(found.startsWith(`${expected.length.toLocaleString()} of ${all.length.toLocaleString()}`),
              `${label}: the page says "${found}", the program's lines hold it ${expected.length} times`);
        if (expected.length > 0) {
            for (const fraction of [0, 1]) {
                await scroll_to(fraction);
                shown_lines(expected, await rows_agree(label), `${label}, at ${fraction}`);
            }
            const marked = await page.$$eval(".result .list .row", (rows) =>
                rows.map((row) => [...row.querySelectorAll("mark")].map((mark) => mark.textContent)));
            check(marked.every((marks) => marks.length > 0 && marks.every((mark) =>
                      (any_case ? mark.toLowerCase() : mark) === (any_case ? text.toLowerCase() : text))),
                  `${label}: the rows mark ${JSON.stringify(marked.slice(0, 3))}`);
            const [download] = await Promise.all([page.waitForEvent("download"),
                                                  page.click(".result a.matches")]);
            check(readFileSync(await download.path()).equals(Buffer.concat(expected)),
                  `${label}: the matching lines downloaded differ from the program's`);
        } else {
            check(await page.$eval(".result .list", (list) => list.hidden),
                  `${label}: a list is shown for no match`);
        }
        if (text === "ab") await page.screenshot({path: join(scratch, "search.png"), fullPage: true});
    }
    // Emptied, the search shows all the lines again.
    await page.fill(".result .query", "");
    await page.waitForFunction(() => document.querySelector(".result .found").textContent === "");
    await scroll_to(0);
    shown_lines(all, await rows_agree("search emptied"), "search emptied");
    check(errors.length === 0, `searching: page errors ${errors}`);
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

    // Two files, each saved whole under its own names, and searched from the saved file.
    {
        const {context, page, errors} = await open_saving();
        await page.setInputFiles("#chooser", [join(scratch, "saved-a.txt"), join(scratch, "saved-b.bin")]);
        const got = await settled(page, 2);
        same_as_program(got.results[0], other, "saved in a folder: second file");
        same_as_program(got.results[1], small, "saved in a folder: first file");
        const names = await saved_names(page);
        check(JSON.stringify(names) === JSON.stringify(
                  ["saved-a.txt.progress.txt", "saved-a.txt.runs.txt", "saved-b.bin.progress.txt",
                   "saved-b.bin.runs.txt"]), `saved in a folder: the folder holds ${names}`);
        const said = await page.textContent(".result .saved");
        check(/saved-b\.bin\.runs\.txt/.test(said), `saved in a folder: the page says "${said}"`);
        await page.fill(".result:nth-child(2) .query", "the");
        await page.waitForFunction(() => / of /.test(
            document.querySelector(".result:nth-child(2) .found").textContent), undefined,
            {timeout: 60000});
        // Latin-1 keeps every byte as one character, and lower-cases only A-Z among those
        // that spell "the".
        const expected = native_of(small).stdout.toString("latin1").split("\n")
            .filter((line) => line.toLowerCase().includes("the"));
        const found = await page.textContent(".result:nth-child(2) .found");
        check(found.startsWith(expected.length.toLocaleString()),
              `saved in a folder: search says "${found}", the program's lines ${expected.length}`);
        // The matching lines are saved beside the results, and downloaded from there.
        const [download] = await Promise.all([page.waitForEvent("download"),
                                              page.click(".result:nth-child(2) a.matches")]);
        check(readFileSync(await download.path()).equals(
                  Buffer.from(expected.map((line) => `${line}\n`).join(""), "latin1")),
              "saved in a folder: the matching lines differ from the program's");
        const with_matches = await saved_names(page);
        check(with_matches.includes("saved-a.txt.matching.txt"),
              `saved in a folder, searched: the folder holds ${with_matches}`);
        await page.screenshot({path: join(scratch, "saved.png"), fullPage: true});
        // The same file again replaces its saved results: the earlier result's list says so.
        await page.setInputFiles("#chooser", join(scratch, "saved-b.bin"));
        await page.waitForFunction(() =>
            document.querySelectorAll(".result:not([hidden])").length === 3 &&
            document.getElementById("stop").hidden, undefined, {timeout: 60000});
        await page.$eval(".result:nth-child(2) .list", (list) => { list.scrollTop = 100; });
        await page.waitForTimeout(300);
        const replaced = await page.textContent(".result:nth-child(2) .rows");
        check(/no longer be read/.test(replaced),
              `saved in a folder, replaced: the earlier list shows "${replaced.slice(0, 80)}"`);
        check(errors.length === 0, `saved in a folder: page errors ${errors}`);
        await context.close();
    }

    // Stopped: the files the scan made are gone. Cut short: what was read is saved under
    // partial names, and equals the program's on those bytes.
    {
        const {context, page, errors} = await open_saving();
        const path = join(scratch, "saved-cut.txt");
        const bytes = seeded("text", 13, 96 << 20);
        writeFileSync(path, bytes);
        await choose_and_wait_for_reading(page, path);
        await page.click("#stop");
        await page.waitForTimeout(500);
        const after_stop = await saved_names(page);
        check(after_stop.length === 0, `saved in a folder, stopped: the folder holds ${after_stop}`);

        await choose_and_wait_for_reading(page, path);
        truncateSync(path, 1 << 20);
        const got = await settled(page, 1);
        const note = await page.textContent(".result .note");
        const read = /first ([0-9,]+) bytes/.exec(note);
        check(read !== null, `saved in a folder, cut short: the note says "${note}"`);
        if (read) {
            const done = Number(read[1].replaceAll(",", ""));
            same_as_program(got.results[0], bytes.subarray(0, done), "saved in a folder, cut short");
        }
        const names = await saved_names(page);
        check(JSON.stringify(names) === JSON.stringify(
                  ["saved-cut.txt.partial.progress.txt", "saved-cut.txt.partial.runs.txt"]),
              `saved in a folder, cut short: the folder holds ${names}`);
        check(errors.length === 0, `saved in a folder, cut short: page errors ${errors}`);
        await context.close();
    }
}

try {
    await saving_to_a_folder(http_url);
    await searching_and_scrolling(http_url);
    for (const [name] of inputs) {
        await compare(http_url, name, "from 127.0.0.1",
                      name === "large.txt" ? join(scratch, "page.png") : null);
    }
    await compare(pathToFileURL(page_path).href, "high-bytes-crlf.bin", "from file://", null);
    await faults_a_person_meets(http_url);
} finally {
    await browser.close();
    server.close();
}
console.log(`screenshots of each state: ${join(scratch, "*.png")}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
