#!/usr/bin/env node
// Speed of the web page against the native weftor on the same 256 MiB file.
//
//   node bench/web.mjs [--page DIR] [--native DIR] [--runs N] [--dir DIR]
//
// --page: the page's build folder (default build/web/web/page, from
// `cmake --workflow --preset web`); --native: a native build folder
// (default build/release); --dir: where the input, the native output and the
// browser's profile (and so its private file system) go, default /dev/shm,
// so that both sides write to RAM and the figures measure the programs.
//
// The page is timed from the Convert click to the Download link appearing;
// its worker splits that time into reading (FileReaderSync), writing (the
// sync access handle) and the engine (the rest of the wasm call). weftor is
// timed as a whole process. Runs alternate between the two after a warm-up
// of each; the table gives medians. The first output of the page is checked
// against weftor's by sha256. Figures are reported, not enforced.
import { spawnSync } from "node:child_process";
import { mkdirSync, rmSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import * as h from "../web/test/harness.mjs";

const root = dirname(dirname(fileURLToPath(import.meta.url)));
const args = { page: join(root, "build/web/web/page"), native: join(root, "build/release"), runs: "5", dir: "/dev/shm" };
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
const MiB = 1024 * 1024;
const length = 256 * MiB;
const runs = Number(args.runs);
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

mkdirSync(work, { recursive: true });
const server = await h.serve(resolve(args.page));
const profile = join(work, "profile");
const rows = [];
let context = null;
try {
  context = await h.launch(profile, join(work, "downloads"));
  const input = h.makefile(join(work, "input.raw"), length, { random: true });
  const output = join(work, "native.out");
  const page = await h.openpage(context, server.origin);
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
  const version = spawnSync(h.findchromium(), ["--version"], { encoding: "utf8" }).stdout.trim();
  console.log(`256 MiB of random data in ${args.dir}; ${runs} alternating runs per case after a warm-up; medians.`);
  console.log(`${version}; ${cpus().length} cores; load average ${load.toFixed(2)} before, ${loadavg()[0].toFixed(2)} after.\n`);
  console.log("| inblocksize → outblocksize | weftor s | page s | ratio median (min–max) | read s | engine s | write s | files s | rest s | driver s |");
  console.log("|---|---|---|---|---|---|---|---|---|---|");
  for (const r of rows) {
    const ratio = `${median(r.ratios).toFixed(1)}x (${Math.min(...r.ratios).toFixed(1)}–${Math.max(...r.ratios).toFixed(1)})`;
    const files = r.setup + r.finish + r.tostart + r.offer;
    const rest = r.inpage - r.read - r.engine - r.write - files;
    const cells = [r.native, r.inpage, null, r.read, r.engine, r.write, files, rest, r.page].map((v) => (v === null ? ratio : v.toFixed(3)));
    console.log(`| ${r.from} → ${r.to} | ${cells.join(" | ")} |`);
  }
} catch (error) {
  process.exitCode = h.statusof(error);
} finally {
  await context?.close();
  server.close();
  rmSync(work, { recursive: true, force: true });
}
