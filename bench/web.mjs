#!/usr/bin/env node
// Speed of the web page: converting, against the native weftor on the same
// 256 MiB file, and probing a 16 MiB file, against the page of an earlier
// build when one is given.
//
//   node bench/web.mjs [--page DIR] [--native DIR] [--runs N] [--dir DIR]
//                      [--only convert|probe] [--before DIR] [--input FILE]
//                      [--proberuns N] [--spuadpcm PATH]
//
// --page: the page's build folder (default build/web/web/page, from
// `cmake --workflow --preset web`); --native: a native build folder
// (default build/release); --dir: where the input, the native output and the
// browser's profile (and so its private file system) go, default /dev/shm,
// so that both sides write to RAM and the figures measure the programs.
// --only: run only the conversion cases or only the probe case.
//
// Conversion: the page is timed from the Convert click to the Download link
// appearing; its worker splits that time into reading (FileReaderSync),
// writing (the sync access handle) and the engine (the rest of the wasm
// call). weftor is timed as a whole process. Runs alternate between the two
// after a warm-up of each; the table gives medians. The first output of the
// page is checked against weftor's by sha256.
//
// Probe: the page is timed from choosing the file (setting the file input)
// to the probe's answer shown on the page, both from the driver and inside
// the page (from the input's change event to the answer entering the page).
// The file is 16 MiB of stereo SPU ADPCM at 0x800, frozen-bubble's music
// (ffmpeg decodes it, the test tool spuadpcm, --spuadpcm, default
// build/test/tests/spuadpcm, encodes it) repeated to 16 MiB; --input FILE
// probes that file instead. --before DIR: a page build folder made from an
// earlier commit, served beside the current one in another tab of the same
// browser; the two are timed in alternating runs (--proberuns, default 9)
// after a warm-up of each, and the ratio now / before is printed. The answer
// each page shows (interleave and confidence) is checked against
// `weftor-probe --json` of the native build.
//
// Figures are reported, not enforced.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import * as h from "../web/test/harness.mjs";

const root = dirname(dirname(fileURLToPath(import.meta.url)));
const args = {
  page: join(root, "build/web/web/page"),
  native: join(root, "build/release"),
  runs: "5",
  proberuns: "9",
  dir: "/dev/shm",
  spuadpcm: join(root, "build/test/tests/spuadpcm"),
};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
const MiB = 1024 * 1024;
const length = 256 * MiB;
const runs = Number(args.runs);
const proberuns = Number(args.proberuns);
const probelength = 16 * MiB;
const probeinterleave = 0x800;
const music = [
  "/usr/share/games/frozen-bubble/snd/introzik.ogg",
  "/usr/share/games/frozen-bubble/snd/frozen-mainzik-1p.ogg",
  "/usr/share/games/tecnoballz/musics/in-game-music-1_reg.mod",
];
if (args.only !== undefined && !["convert", "probe"].includes(args.only)) {
  console.error("--only takes convert or probe");
  process.exit(2);
}
const wanted = (name) => args.only === undefined || args.only === name;
const work = join(resolve(args.dir), `weftor-web-bench-${process.pid}`);
const cases = [
  ["0x10", "0x4000"],
  ["0x800", "0x4000"],
  ["0x4000", "0x10"],
];

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

function nativeseconds(input, output, from, to) {
  rmSync(output, { force: true });
  const start = process.hrtime.bigint();
  const run = spawnSync(join(args.native, "weftor"), [input, output, String(Number(from)), String(Number(to))]);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (run.status !== 0) throw new Error(`weftor failed: ${run.stdout}`);
  return seconds;
}

async function pageseconds(page) {
  const link = page.getByRole("link", { name: "Download", exact: true });
  const start = process.hrtime.bigint();
  await page.getByRole("button", { name: "Convert", exact: true }).click();
  await link.waitFor({ state: "visible", timeout: 600000 });
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  const time = JSON.parse(await link.getAttribute("data-time"));
  return { seconds, read: time.read / 1000, write: time.write / 1000, engine: time.engine / 1000, setup: time.setup / 1000, finish: time.finish / 1000, tostart: time.tostart / 1000, offer: time.offer / 1000, inpage: time.clicktolink / 1000 };
}

// The probe's 16 MiB file: frozen-bubble's music decoded by ffmpeg, encoded
// at 0x800 with whole block pairs (as bench/probe makes it), repeated.
function makemusic(path) {
  const source = music.find((m) => existsSync(m));
  if (source === undefined) h.skip("no music found: install frozen-bubble-data or tecnoballz-data");
  if (!existsSync(args.spuadpcm)) h.skip(`no spuadpcm at ${args.spuadpcm} (build the test preset first)`);
  const big = { maxBuffer: 256 * MiB };
  const pcm = spawnSync("ffmpeg", ["-nostdin", "-v", "error", "-i", source, "-t", "120", "-ac", "2", "-ar", "44100", "-f", "s16le", "-"], big);
  if (pcm.error?.code === "ENOENT") h.skip("no ffmpeg on PATH");
  if (pcm.status !== 0) throw new Error(`ffmpeg failed: ${pcm.stderr}`);
  const encoded = spawnSync(args.spuadpcm, ["encode", "--interleave", String(probeinterleave), "--last", "pad", "--flags", "none", "-", "-"], { ...big, input: pcm.stdout });
  if (encoded.status !== 0 || encoded.stdout.length === 0) throw new Error(`spuadpcm failed: ${encoded.stderr}`);
  const data = Buffer.alloc(probelength);
  for (let at = 0; at < probelength; at += encoded.stdout.length) encoded.stdout.copy(data, at, 0, Math.min(encoded.stdout.length, probelength - at));
  writeFileSync(path, data);
  return { path, what: `16 MiB of ${source.split("/").pop()} at 0x800 in ${args.dir}` };
}

// A page in a tab of its own, opened and ready.
async function opentab(context, origin) {
  const tab = await context.newPage();
  await tab.goto(`${origin}/`);
  await tab.waitForSelector("body[data-ready][data-heap]");
  return tab;
}

// One probe on the page: seconds from setting the file input to the answer
// on the page, seen from the driver and inside the page.
async function probeseconds(page, input) {
  await page.bringToFront();
  const chooser = page.getByLabel("Input file", { exact: true });
  await chooser.setInputFiles([]);
  await page.evaluate(() => {
    const box = document.getElementById("probe");
    box.replaceChildren();
    globalThis.benchanswer = new Promise((done, failed) => {
      let chosen = null;
      document.addEventListener("change", () => (chosen = performance.now()), { capture: true, once: true });
      const observer = new MutationObserver(() => {
        if (chosen === null || !box.querySelector("dl, #probereason, .error")) return;
        observer.disconnect();
        done(performance.now() - chosen);
      });
      observer.observe(box, { childList: true, subtree: true });
      setTimeout(() => failed(new Error("no answer from the probe within 300 s")), 300000);
    });
  });
  const start = process.hrtime.bigint();
  await chooser.setInputFiles(input);
  const inpage = await page.evaluate(() => globalThis.benchanswer);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  return { seconds, inpage: inpage / 1000 };
}

// The answer that the page shows: interleave (null for none) and confidence.
function shownanswer(page) {
  return page.evaluate(() => {
    const text = (id) => document.getElementById(id)?.textContent ?? null;
    if (document.querySelector("#probe .error")) return { error: true };
    const interleave = /\((\d+)\)/.exec(text("probeinterleave") ?? "");
    return { interleave: interleave ? Number(interleave[1]) : null, confidence: interleave ? text("probeconfidence") : null };
  });
}

function sameanswer(shown, native) {
  if (shown.error) return false;
  if (shown.interleave === null || native.interleave === null) return shown.interleave === native.interleave;
  return shown.interleave === native.interleave && shown.confidence === native.confidence;
}

const describe = (a) => (a.error ? "a read failure" : a.interleave === null ? "no interleave" : `${a.interleave} ${a.confidence}`);

async function convertcases(context, origin) {
  const rows = [];
  const input = h.makefile(join(work, "input.raw"), length, { random: true });
  const output = join(work, "native.out");
  const page = await h.openpage(context, origin);
  await h.choose(page, input);
  const load = loadavg()[0];
  for (const [from, to] of cases) {
    await h.setfields(page, from, to);
    const expected = await h.nativeconvert(args.native, input, output, Number(from), Number(to));
    const first = await h.convertanddownload(page, join(work, "downloads"));
    const got = await h.sha256(first.path);
    rmSync(first.path, { force: true });
    if (got !== expected) throw new Error(`${from} to ${to}: the page's output differs from weftor's`);
    nativeseconds(input, output, from, to);  // warm-up of both done
    const native = [];
    const web = [];
    for (let i = 0; i < runs; ++i) {
      if (i % 2 === 0) {
        native.push(nativeseconds(input, output, from, to));
        web.push(await pageseconds(page));
      } else {
        web.push(await pageseconds(page));
        native.push(nativeseconds(input, output, from, to));
      }
    }
    rmSync(output, { force: true });
    const pick = (key) => median(web.map((w) => w[key]));
    rows.push({ from, to, native: median(native), page: pick("seconds"), read: pick("read"), engine: pick("engine"), write: pick("write"), setup: pick("setup"), finish: pick("finish"), tostart: pick("tostart"), offer: pick("offer"), inpage: pick("inpage"), ratios: web.map((w, i) => w.inpage / native[i]) });
  }
  rmSync(input, { force: true });
  console.log(`256 MiB of random data in ${args.dir}; ${runs} alternating runs per case after a warm-up; medians.`);
  console.log(`${chromiumversion()}; ${cpus().length} cores; load average ${load.toFixed(2)} before, ${loadavg()[0].toFixed(2)} after.\n`);
  console.log("| inblocksize → outblocksize | weftor s | page s | ratio median (min–max) | read s | engine s | write s | files s | rest s | driver s |");
  console.log("|---|---|---|---|---|---|---|---|---|---|");
  for (const r of rows) {
    const ratio = `${median(r.ratios).toFixed(1)}x (${Math.min(...r.ratios).toFixed(1)}–${Math.max(...r.ratios).toFixed(1)})`;
    const files = r.setup + r.finish + r.tostart + r.offer;
    const rest = r.inpage - r.read - r.engine - r.write - files;
    const cells = [r.native, r.inpage, null, r.read, r.engine, r.write, files, rest, r.page].map((v) => (v === null ? ratio : v.toFixed(3)));
    console.log(`| ${r.from} → ${r.to} | ${cells.join(" | ")} |`);
  }
  console.log("");
}

async function probecase(context, origins) {
  const { path: input, what } = args.input ? { path: resolve(args.input), what: `${args.input}` } : makemusic(join(work, "music.raw"));
  const native = h.nativeprobe(args.native, input);
  if (native === null) h.skip(`no answer from weftor-probe --json in ${args.native}`);
  const pages = [{ name: "now", dir: resolve(args.page), tab: await h.openpage(context, origins.now) }];
  if (origins.before) pages.push({ name: "before", dir: resolve(args.before), tab: await opentab(context, origins.before) });
  const load = loadavg()[0];
  for (const p of pages) {
    await probeseconds(p.tab, input);  // the warm-up, whose answer is checked
    p.answer = await shownanswer(p.tab);
    p.runs = [];
  }
  for (let i = 0; i < proberuns; ++i) {
    const order = i % 2 === 0 ? pages : [...pages].reverse();
    for (const p of order) p.runs.push(await probeseconds(p.tab, input));
  }
  if (!args.input) rmSync(input, { force: true });
  console.log(`The probe: ${what}; ${proberuns} ${pages.length > 1 ? "alternating " : ""}run${proberuns === 1 ? "" : "s"} after a warm-up; medians.`);
  console.log(`${chromiumversion()}; ${cpus().length} cores; load average ${load.toFixed(2)} before, ${loadavg()[0].toFixed(2)} after.`);
  console.log(`weftor-probe --json (${args.native}): ${describe(native)}.\n`);
  console.log("| page | choose → answer s (min–max) | in the page s | answer shown |");
  console.log("|---|---|---|---|");
  for (const p of pages) {
    const seconds = p.runs.map((r) => r.seconds);
    const cells = [
      `${p.name} (${p.dir})`,
      `${median(seconds).toFixed(3)} (${Math.min(...seconds).toFixed(3)}–${Math.max(...seconds).toFixed(3)})`,
      median(p.runs.map((r) => r.inpage)).toFixed(3),
      `${describe(p.answer)}${sameanswer(p.answer, native) ? ", as weftor-probe" : ", NOT as weftor-probe"}`,
    ];
    console.log(`| ${cells.join(" | ")} |`);
  }
  if (pages.length > 1) {
    const [now, before] = pages;
    const ratios = now.runs.map((r, i) => r.seconds / before.runs[i].seconds);
    const inpage = median(now.runs.map((r) => r.inpage)) / median(before.runs.map((r) => r.inpage));
    console.log(`\nnow / before: ${(median(now.runs.map((r) => r.seconds)) / median(before.runs.map((r) => r.seconds))).toFixed(3)} ` +
      `(by run ${Math.min(...ratios).toFixed(3)}–${Math.max(...ratios).toFixed(3)}), ${inpage.toFixed(3)} in the page; the aim is at most 0.2 (reported, not enforced).`);
  }
  const wrong = pages.filter((p) => !sameanswer(p.answer, native));
  if (wrong.some((p) => p.name === "now")) throw new Error("the page's answer differs from weftor-probe's");
  for (const p of wrong) console.log(`Note: the ${p.name} page's answer differs from this weftor-probe's.`);
}

const chromiumversion = () => spawnSync(h.findchromium(), ["--version"], { encoding: "utf8" }).stdout.trim();

mkdirSync(work, { recursive: true });
const server = await h.serve(resolve(args.page));
const beforeserver = args.before ? await h.serve(resolve(args.before)) : null;
const profile = join(work, "profile");
let context = null;
try {
  context = await h.launch(profile, join(work, "downloads"));
  if (wanted("convert")) await convertcases(context, server.origin);
  if (wanted("probe")) await probecase(context, { now: server.origin, before: beforeserver?.origin });
} catch (error) {
  process.exitCode = h.statusof(error);
} finally {
  await context?.close();
  server.close();
  beforeserver?.close();
  rmSync(work, { recursive: true, force: true });
}
