// The web page in Debian's Chromium against the browser's own read floor and the letterruns
// program, on the same file, side by side in each round:
//   node bench/web_bench.mjs PAGE PROGRAM FILE [RUNS]
// PROGRAM is the project's program, build/letterruns (a program of another name is refused).
// - the floor: a worker that only reads the file, with File.stream()'s default reader, and
//   with a BYOB reader into one reused 4 MiB buffer (what the page does);
// - the page: the whole wait a person sees, from choosing the file to the results shown (the
//   page's own count); and the browser's memory at its peak during the scan, over the idle
//   page (the proportional set size of every Chromium process, sampled every 50 ms); with the
//   results kept in memory, and saved in a folder as they are found (the folder picker
//   answers with the page's private folder, which is on disk like any other);
// - then, on the page: a search of all the runs for "the" (the file scanned again), and jumps
//   of the list of all the runs to 9 places, from setting the scroll position to the rows of
//   that place shown (the groups that hold them scanned again);
// each beside its target: the scan at 0.8 of the BYOB floor or better, its memory 64 MiB over
// the idle page (with the marks), any row shown in under 50 ms, a search at 0.5 of the floor;
// - 20 small files chosen at once (the first 256 KiB of FILE, each), from the choice to the
//   last result: the page's time for each beyond its reading, target under 50 ms;
// - the letterruns program, FILE on standard input and standard output on /dev/null.
// Medians of RUNS rounds (default 3). Needs playwright-core from web/test.
import {spawnSync} from "node:child_process";
import {createServer} from "node:http";
import {closeSync, mkdtempSync, openSync, readFileSync, readSync, readdirSync, rmSync, statSync,
        writeFileSync} from "node:fs";
import {tmpdir} from "node:os";
import {createRequire} from "node:module";
import {basename, join, resolve} from "node:path";

const [page_path, program, file] = process.argv.slice(2, 5).map((p) => resolve(p));
const runs = Number(process.argv[5] || 3);
if (basename(program) !== "letterruns") {
    throw new Error(`PROGRAM is ${program}: the program row runs the project's build/letterruns`);
}
const require = createRequire(resolve("web/test/package.json"));
const {chromium} = require("playwright-core");
const size = statSync(file).size;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The memory of every Chromium process: the sum of their proportional set sizes, in bytes.
function browser_memory() {
    let total = 0;
    for (const pid of readdirSync("/proc").filter((name) => /^[0-9]+$/.test(name))) {
        try {
            if (!readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("chromium")) continue;
            const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
            total += Number(/^Pss:\s+([0-9]+) kB/m.exec(rollup)[1]) * 1024;
        } catch {
            // a process that ended meanwhile
        }
    }
    return total;
}

const server = createServer((request, response) => {
    response.writeHead(200, {"content-type": "text/html; charset=utf-8"});
    response.end(readFileSync(page_path));
});
await new Promise((ready) => server.listen(0, "127.0.0.1", ready));
const url = `http://127.0.0.1:${server.address().port}/`;
// A profile on disk, as a person's browser has: the private folder of a throwaway profile
// lives in memory.
const profile = mkdtempSync(join(tmpdir(), "letterruns-web-bench-"));
const browser = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});

// Seconds for a worker to read the file, with the default reader or the BYOB one.
async function floor(mode) {
    const page = await browser.newPage();
    await page.goto(url);
    await page.evaluate(() => {
        const input = document.createElement("input");
        input.type = "file";
        input.id = "floor-input";
        input.hidden = true;
        document.body.append(input);
    });
    await page.setInputFiles("#floor-input", file);
    const seconds = await page.evaluate(async (mode) => {
        const code = `onmessage = async (event) => {
            const {file, mode} = event.data;
            const started = performance.now();
            if (mode === "byob") {
                let buffer = new ArrayBuffer(4 << 20);
                const reader = file.stream().getReader({mode: "byob"});
                for (;;) {
                    const {value, done} = await reader.read(new Uint8Array(buffer));
                    if (done) break;
                    buffer = value.buffer;
                }
            } else {
                const reader = file.stream().getReader();
                while (!(await reader.read()).done) {}
            }
            postMessage((performance.now() - started) / 1000);
        };`;
        const worker = new Worker(URL.createObjectURL(new Blob([code], {type: "text/javascript"})));
        const file = document.getElementById("floor-input").files[0];
        return new Promise((done) => {
            worker.onmessage = (event) => done(event.data);
            worker.postMessage({file, mode});
        });
    }, mode);
    await page.close();
    return seconds;
}

// The page's whole wait, and its peak memory over the idle page; and with the results in
// memory, the search and the list's jumps.
async function page_run(saving) {
    const page = await browser.newPage();
    await page.goto(url);
    if (saving) {
        await page.evaluate(() => {
            window.showDirectoryPicker = () => navigator.storage.getDirectory();
        });
        await page.click("#save-choose");
    }
    await new Promise((settle) => setTimeout(settle, 500));
    const idle = browser_memory();
    let peak = idle;
    const sampler = setInterval(() => { peak = Math.max(peak, browser_memory()); }, 50);
    await page.setInputFiles("#chooser", file);
    await page.waitForSelector(".result:not([hidden])", {timeout: 1800000});
    clearInterval(sampler);
    peak = Math.max(peak, browser_memory());
    const heading = await page.textContent(".result h2");
    const output = await page.textContent(".result .count");
    const got = {seconds: Number(/read in ([0-9.]+) s/.exec(heading)[1]), extra: peak - idle, output};
    if (saving) {
        await page.evaluate(async () => {
            const folder = await navigator.storage.getDirectory();
            for await (const name of folder.keys()) await folder.removeEntry(name);
        });
    } else {
        // The list and the search of every run, whichever kind the file opened on.
        await page.check('.result .kinds input[value="0"]');
        got.jumps = await page.evaluate(async () => {
            const list = document.querySelector(".result .list");
            const seconds = [];
            for (const fraction of [0.5, 0.1, 0.9, 0.3, 0.7, 0.2, 0.8, 0.4, 1]) {
                const started = performance.now();
                list.scrollTop = fraction * (list.scrollHeight - list.clientHeight);
                const wanted = Math.max(1, Math.round(fraction * 0.99 * Number(
                    list.querySelector(".row").getAttribute("aria-setsize"))));
                for (;;) {
                    await new Promise((frame) => requestAnimationFrame(frame));
                    const first = Number(list.querySelector(".row").getAttribute("aria-posinset"));
                    if (first >= wanted) break;
                }
                seconds.push((performance.now() - started) / 1000);
            }
            return seconds;
        });
        const started = Date.now();
        await page.fill(".result .query", "the");
        await page.waitForFunction(() => / holds? it\.$/.test(
            document.querySelector(".result .found").textContent),
                                   undefined, {timeout: 1800000, polling: 50});
        got.search = (Date.now() - started) / 1000;
        got.found = await page.textContent(".result .found");
    }
    await page.close();
    return got;
}

// Several small files chosen at once, the first `small_size` bytes of the file each: the
// seconds from the choice to the last result, for each file, less the time of its reading
// (the BYOB floor's rate).
const small_files = 20;
const small_size = 256 << 10;
const small_folder = mkdtempSync(join(tmpdir(), "letterruns-web-small-"));
const small_paths = Array.from({length: small_files}, (_, i) => join(small_folder, `small-${i}.bin`));
{
    const head = Buffer.alloc(Math.min(small_size, size));
    const handle = openSync(file, "r");
    readSync(handle, head, 0, head.length, 0);
    closeSync(handle);
    for (const path of small_paths) writeFileSync(path, head);
}
async function small_run() {
    const page = await browser.newPage();
    await page.goto(url);
    const started = Date.now();
    await page.setInputFiles("#chooser", small_paths);
    await page.waitForFunction((count) =>
        document.querySelectorAll(".result:not([hidden])").length === count &&
        document.getElementById("stop").hidden, small_files, {timeout: 600000, polling: 10});
    const seconds = (Date.now() - started) / 1000;
    await page.close();
    return seconds / small_files;
}

const results = {default: [], byob: [], page: [], memory: [], saving: [], saving_memory: [],
                 search: [], jumps: [], small: [], native: []};
let output = "";
let found = "";
for (let round = 0; round < runs; ++round) {
    results.default.push(await floor("default"));
    results.byob.push(await floor("byob"));
    const got = await page_run(false);
    results.page.push(got.seconds);
    results.memory.push(got.extra);
    results.search.push(got.search);
    results.jumps.push(...got.jumps);
    output = got.output;
    found = got.found;
    const saved = await page_run(true);
    results.saving.push(saved.seconds);
    results.saving_memory.push(saved.extra);
    results.small.push(await small_run());
    const started = process.hrtime.bigint();
    const run = spawnSync(program, [], {stdio: [openSync(file, "r"), "ignore", "ignore"]});
    if (run.status !== 0) throw new Error("the program failed");
    results.native.push(Number(process.hrtime.bigint() - started) / 1e9);
}
await browser.close();
server.close();
rmSync(profile, {recursive: true, force: true});
rmSync(small_folder, {recursive: true, force: true});

const byob = median(results.byob);
const row = (label, seconds) =>
    `| ${label} | ${seconds.toFixed(3)} | ${(size / 1e6 / seconds).toFixed(0)} | ${(byob / seconds).toFixed(2)} |`;
console.log(`${file}: ${size} bytes (${output}); medians of ${runs} rounds`);
console.log("| what | seconds | MB/s | / BYOB floor |");
console.log("|---|---:|---:|---:|");
console.log(row("floor: File.stream() default reader", median(results.default)));
console.log(row("floor: BYOB reader, one 4 MiB buffer", byob));
console.log(row("the page, choice to results (target: 0.80 or more)", median(results.page)));
console.log(row("the page saving to a folder, choice to results", median(results.saving)));
console.log(row("search of every run for \"the\" (target: 0.50 or more)", median(results.search)));
console.log(row(`the letterruns program (${program})`, median(results.native)));
const mib = (bytes) => `${(bytes / 2 ** 20).toFixed(0)} MiB`;
console.log(`browser memory at the page's peak over the idle page: ${mib(median(results.memory))}` +
            ` (target: 64 MiB and the marks, ${mib(8 * 3 * Math.ceil(size / (511 * 256)))}); ` +
            `${mib(median(results.saving_memory))} saving to a folder`);
console.log(`search: ${found}`);
const small_reading = small_size / (size / byob);
console.log(`${small_files} files of ${small_size >> 10} KiB chosen at once: ` +
            `${(median(results.small) * 1000).toFixed(0)} ms each from the choice to its result, ` +
            `${((median(results.small) - small_reading) * 1000).toFixed(0)} ms beyond reading it ` +
            "(target: under 50 ms)");
const jumps = [...results.jumps].sort((a, b) => a - b);
console.log(`the list of every run, jump to a place until its rows show: median ` +
            `${(median(jumps) * 1000).toFixed(0)} ms, slowest ` +
            `${(jumps[jumps.length - 1] * 1000).toFixed(0)} ms (target: under 50 ms)`);
