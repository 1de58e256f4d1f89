// The page in Debian's Chromium, served on 127.0.0.1 and opened as a file: several files are
// chosen, and each download must be byte for byte what the native program writes.
//   node browser_test.mjs PAGE PROGRAM CORPUS_GEN SCRATCH_DIR
import {spawnSync} from "node:child_process";
import {createServer} from "node:http";
import {existsSync, mkdirSync, readFileSync, writeFileSync} from "node:fs";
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

async function scan_in_page(url, name, screenshot) {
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
    const started = Date.now();
    await page.setInputFiles("#chooser", join(scratch, name));
    await page.waitForSelector("#results:not([hidden])", {timeout: 600000});
    const seconds = (Date.now() - started) / 1000;
    const bar = await page.$eval("#bar", (bar) => [bar.value, bar.max]);
    const downloads = {};
    for (const id of ["download-lines", "download-progress"]) {
        const [download] = await Promise.all([page.waitForEvent("download"), page.click(`#${id}`)]);
        downloads[id] = readFileSync(await download.path());
    }
    const message = await page.textContent("#message");
    console.log(`  the page says: ${await page.textContent("#status")}`);
    if (screenshot) await page.screenshot({path: screenshot, fullPage: true});
    await context.close();
    return {bar, downloads, requests, errors, seconds, message};
}

async function compare(url, name, how, screenshot) {
    const input = readFileSync(join(scratch, name));
    const native = spawnSync(program, [], {input, maxBuffer: 2 * input.length + (1 << 20)});
    const got = await scan_in_page(url, name, screenshot);
    const label = `${name} ${how}`;
    check(got.errors.length === 0, `${label}: page errors ${got.errors}`);
    check(got.requests.length === 0, `${label}: network requests ${got.requests}`);
    check(got.bar[0] === got.bar[1], `${label}: progress bar at ${got.bar[0]} of ${got.bar[1]}`);
    check(got.downloads["download-lines"].equals(native.stdout),
          `${label}: lines differ from the program's standard output`);
    check(got.downloads["download-progress"].equals(native.stderr),
          `${label}: progress lines differ from the program's standard error`);
    if (input.length === 0) {
        check(/empty/.test(got.message), `${label}: no message about the empty file`);
    }
    const rate = input.length / 1e6 / Math.max(got.seconds, 1e-3);
    console.log(`${label}: ${input.length} bytes, ${got.downloads["download-lines"].length} ` +
                `bytes of lines, ${got.seconds.toFixed(2)} s in the page (${rate.toFixed(0)} MB/s)`);
}

try {
    for (const [name] of inputs) {
        await compare(http_url, name, "from 127.0.0.1",
                      name === "large.txt" ? join(scratch, "page.png") : null);
    }
    await compare(pathToFileURL(page_path).href, "high-bytes-crlf.bin", "from file://", null);
} finally {
    await browser.close();
    server.close();
}
console.log(`screenshot: ${join(scratch, "page.png")}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
