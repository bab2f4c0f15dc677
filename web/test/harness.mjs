// What the browser tests and the benchmark share: a static server for the
// page on 127.0.0.1, Debian's Chromium driven by Playwright in a profile of
// its own, the page's steps, and the native programs to compare with.
import { spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { createReadStream, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { delimiter, extname, join, resolve } from "node:path";

export const SKIP = 77;

// Thrown to skip: a tool or an oracle is missing.
export class skipped extends Error {}

export function skip(why) {
  throw new skipped(why);
}

// The exit status for what a run threw: a skip is 77, except under CI=true,
// where everything is installed and a skip is a failure.
export function statusof(error) {
  if (error instanceof skipped) {
    console.log(`SKIP: ${error.message}`);
    return process.env.CI === "true" ? 1 : SKIP;
  }
  console.error(error);
  return 1;
}

export function options(argv) {
  const parsed = { rest: [] };
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i].startsWith("--")) parsed[argv[i].slice(2)] = argv[++i];
    else parsed.rest.push(argv[i]);
  }
  for (const key of ["page", "native", "scratch"]) {
    if (!parsed[key]) throw new Error(`--${key} is missing`);
    parsed[key] = resolve(parsed[key]);
  }
  return parsed;
}

// Chromium from the CHROMIUM setting or on PATH.
export function findchromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const directory of (process.env.PATH ?? "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
      const candidate = join(directory, name);
      if (existsSync(candidate)) return candidate;
    }
  }
  return null;
}

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".wasm": "application/wasm",
  ".png": "image/png",
};

// Serves `root` as any static file server would; resolves to its address.
export function serve(root) {
  const server = createServer((request, response) => {
    const path = new URL(request.url, "http://localhost").pathname;
    const file = join(root, path === "/" ? "index.html" : decodeURIComponent(path));
    if (!file.startsWith(root) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" });
    createReadStream(file).pipe(response);
  });
  return new Promise((done) => {
    server.listen(0, "127.0.0.1", () => {
      done({ origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() });
    });
  });
}

// Chromium in a persistent profile: in an incognito-style context the
// private file system lives in memory, where a 4 GiB output was seen to fail.
export async function launch(profile, downloads) {
  let playwright;
  try {
    playwright = await import("playwright-core");
  } catch {
    skip("playwright-core is not installed (run npm ci in web/)");
  }
  const executable = findchromium();
  if (executable === null) skip("no chromium on PATH (Debian: apt-get install chromium)");
  rmSync(profile, { recursive: true, force: true });
  mkdirSync(profile, { recursive: true });
  mkdirSync(downloads, { recursive: true });
  const context = await playwright.chromium.launchPersistentContext(profile, {
    executablePath: executable,
    headless: true,
    acceptDownloads: true,
    downloadsPath: downloads,
    // Chromium will not start its sandbox as root; everyone else keeps it.
    chromiumSandbox: process.getuid?.() !== 0,
    // The network here is closed: no background connections.
    args: [
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return context;
}

export function sha256(path) {
  return new Promise((done, failed) => {
    const hash = createHash("sha256");
    createReadStream(path).on("data", (chunk) => hash.update(chunk)).on("end", () => done(hash.digest("hex"))).on("error", failed);
  });
}

// Runs the native weftor; resolves to the sha256 of its output, which it
// then removes.
export async function nativeconvert(native, input, output, inblocksize, outblocksize) {
  const weftor = join(native, "weftor");
  if (!existsSync(weftor)) skip(`no native weftor at ${weftor} (build the test preset first)`);
  const run = spawnSync(weftor, [input, output, String(inblocksize), String(outblocksize)]);
  if (run.status !== 0) throw new Error(`native weftor failed: ${run.stdout}`);
  const digest = await sha256(output);
  rmSync(output, { force: true });
  return digest;
}

// The native weftor-probe's answer as JSON (exit status 0, or 1 for an
// unsure or missing interleave), or null when it gives none.
export function nativeprobe(native, input) {
  const probe = join(native, "weftor-probe");
  if (!existsSync(probe)) return null;
  const run = spawnSync(probe, ["--json", input], { encoding: "utf8" });
  if (run.status !== 0 && run.status !== 1) return null;
  try {
    return JSON.parse(run.stdout);
  } catch {
    return null;
  }
}

// A file of `length` bytes: sparse zeros with `marks` (offset -> byte) as
// whole frames, or random bytes when `random`.
export function makefile(path, length, { random = false, marks = {} } = {}) {
  rmSync(path, { force: true });
  spawnSync("truncate", ["-s", String(length), path]);
  if (random) {
    const run = spawnSync("sh", ["-c", `head -c ${length} /dev/urandom | dd of="${path}" conv=notrunc status=none`]);
    if (run.status !== 0) throw new Error("could not fill the file");
  }
  for (const [offset, byte] of Object.entries(marks)) {
    const frame = Buffer.alloc(16, byte);
    const run = spawnSync("dd", [`of=${path}`, "bs=16", "count=1", `seek=${BigInt(offset) / 16n}`, "conv=notrunc", "status=none"], { input: frame });
    if (run.status !== 0) throw new Error("could not mark the file");
  }
  return path;
}

// The page, opened and ready: requests beyond its own origin are recorded.
export async function openpage(context, origin, query = "") {
  const page = context.pages()[0] ?? (await context.newPage());
  const foreign = [];
  page.on("request", (request) => {
    const url = request.url();
    if (!url.startsWith(origin) && !url.startsWith("blob:") && !url.startsWith("data:")) foreign.push(url);
  });
  await page.goto(`${origin}/${query}`);
  await page.waitForSelector("body[data-ready][data-heap]");
  page.foreign = foreign;
  return page;
}

// Chooses the file and waits for the probe's answer.
export async function choose(page, path) {
  await page.getByLabel("Input file", { exact: true }).setInputFiles(path);
  await page.waitForFunction(() => document.querySelector("#probe dl, #probereason, #probe .error"), null, { timeout: 120000 });
}

export async function setfields(page, input, output) {
  await page.getByLabel("Input interleave", { exact: true }).fill(input);
  await page.getByLabel("Output interleave", { exact: true }).fill(output);
}

// Clicks `button` (Convert or Save WAV), waits for Download and saves it;
// resolves to its name, path and the worker's figures. A failure that the
// page shows instead ends the wait with its message.
export async function convertanddownload(page, downloads, timeout = 600000, button = "Convert") {
  await page.getByRole("button", { name: button, exact: true }).click();
  const link = page.getByRole("link", { name: "Download", exact: true });
  const failure = page.locator("#progresstext .error");
  await link.or(failure).waitFor({ state: "visible", timeout });
  if (await failure.isVisible()) throw new Error(`${button} failed: ${await failure.textContent()}`);
  const [download] = await Promise.all([page.waitForEvent("download"), link.click()]);
  const path = join(downloads, `downloaded-${Date.now()}`);
  await download.saveAs(path);
  await download.delete();
  const heap = Number(await link.getAttribute("data-heap"));
  const time = JSON.parse(await link.getAttribute("data-time"));
  return { name: download.suggestedFilename(), path, heap, time };
}

// The names in the page's private file system.
export function privatefiles(page) {
  return page.evaluate(async () => {
    const names = [];
    for await (const name of (await navigator.storage.getDirectory()).keys()) names.push(name);
    return names;
  });
}

// Resident memory of the browser that uses `profile`, all its processes,
// in bytes, from /proc: the whole resident set (VmRSS) and its anonymous,
// file-backed and shared-memory parts.
export function browserresident(profile) {
  const parents = new Map();
  const roots = new Set();
  for (const pid of readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "latin1");
      parents.set(pid, stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (readFileSync(`/proc/${pid}/cmdline`, "latin1").includes(profile)) roots.add(pid);
    } catch {
      // gone meanwhile
    }
  }
  const inbrowser = (pid) => {
    for (let p = pid, depth = 0; p && p !== "0" && depth < 64; p = parents.get(p), ++depth) {
      if (roots.has(p)) return true;
    }
    return false;
  };
  const total = { VmRSS: 0, RssAnon: 0, RssFile: 0, RssShmem: 0 };
  for (const pid of parents.keys()) {
    if (!inbrowser(pid)) continue;
    try {
      const status = readFileSync(`/proc/${pid}/status`, "latin1");
      for (const key of Object.keys(total)) {
        const kb = new RegExp(`${key}:\\s+(\\d+) kB`).exec(status);
        if (kb) total[key] += Number(kb[1]) * 1024;
      }
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

export { spawn };
