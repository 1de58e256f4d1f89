// The web page's throughput in Debian's Chromium against the native program on the same file.
//   node bench/web_bench.mjs PAGE PROGRAM FILE [RUNS]
// The page's time is its own count, from the first read of the file to the last line (the
// worker's start and the download are outside it); the program's is a whole run with standard
// output on /dev/null. Medians of RUNS (default 3). Needs playwright-core from web/test.
import {spawnSync} from "node:child_process";
import {createServer} from "node:http";
import {openSync, readFileSync, statSync} from "node:fs";
import {createRequire} from "node:module";
import {resolve} from "node:path";

const [page_path, program, file] = process.argv.slice(2, 5).map((p) => resolve(p));
const runs = Number(process.argv[5] || 3);
const require = createRequire(resolve("web/test/package.json"));
const {chromium} = require("playwright-core");
const size = statSync(file).size;
const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];

const native = [];
for (let i = 0; i <= runs; ++i) {
    const started = process.hrtime.bigint();
    const run = spawnSync(program, [], {stdio: [openSync(file, "r"), "ignore", "ignore"]});
    if (run.status !== 0) throw new Error("the program failed");
    if (i > 0) native.push(Number(process.hrtime.bigint() - started) / 1e9);  // first: warm-up
}

const server = createServer((request, response) => {
    response.writeHead(200, {"content-type": "text/html; charset=utf-8"});
    response.end(readFileSync(page_path));
});
await new Promise((ready) => server.listen(0, "127.0.0.1", ready));
const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
const page_seconds = [];
for (let i = 0; i < runs; ++i) {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.setInputFiles("#chooser", file);
    await page.waitForSelector("#results:not([hidden])", {timeout: 600000});
    const status = await page.textContent("#status");
    page_seconds.push(Number(/read in ([0-9.]+) s/.exec(status)[1]));
    await page.close();
}
await browser.close();
server.close();

const rate = (seconds) => (size / 1e6 / seconds).toFixed(0);
console.log(`${file}: ${size} bytes; medians of ${runs} runs`);
console.log("| where | seconds | MB/s |");
console.log("|---|---:|---:|");
console.log(`| native program | ${median(native).toFixed(3)} | ${rate(median(native))} |`);
console.log(`| page in Chromium | ${median(page_seconds).toFixed(3)} | ${rate(median(page_seconds))} |`);
