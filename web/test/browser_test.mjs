// The web page in a real browser: Debian's Chromium driven by Playwright,
// the page served from its build folder on 127.0.0.1, every output compared
// with the native weftor's by sha256.
//
//   node browser_test.mjs --page DIR --native DIR --scratch DIR GROUP
//
// GROUP is one of the groups below; --native is a native build folder (its
// weftor and weftor-probe are the oracle). Big inputs are sparse, on
// /dev/shm; outputs and the browser's profile go to --scratch. Exits 77 when
// a tool is missing (a failure under CI=true).
import assert from "node:assert/strict";
import { mkdirSync, rmSync, truncateSync } from "node:fs";
import { join } from "node:path";
import { speechfile } from "./adpcm.mjs";
import * as h from "./harness.mjs";

const MiB = 1024 * 1024;
const GiB = 1024 * MiB;
const args = h.options(process.argv.slice(2));
const group = args.rest[0];
const scratch = join(args.scratch, group ?? "none");
const shm = `/dev/shm/weftor-web-${process.pid}`;
const downloads = join(scratch, "downloads");
const profile = join(scratch, "profile");

// Converts `input` in the page and with the native weftor and compares.
async function samebytes(page, input, inblocksize, outblocksize, label) {
  await h.choose(page, input);
  await h.setfields(page, inblocksize, outblocksize);
  const got = await h.convertanddownload(page, downloads);
  const expected = await h.nativeconvert(args.native, input, join(scratch, "native.out"), Number(inblocksize), Number(outblocksize));
  const actual = await h.sha256(got.path);
  rmSync(got.path, { force: true });
  assert.equal(actual, expected, `${label}: the page's output differs from weftor's`);
  console.log(`ok ${label}: ${got.name}`);
  return got;
}

const groups = {
  // Size pairs over the engine's paths: small blocks both sides, large input
  // blocks (a window per channel), large output blocks (lanes), the same size.
  async convert(context, origin) {
    const page = await h.openpage(context, origin);
    const input = h.makefile(join(shm, "music.raw"), 3 * MiB + 48, { random: true });
    const pairs = [
      ["0x10", "0x4000", "music.4000.raw"],
      ["0x800", "0x10", "music.10.raw"],
      ["0x4000", "2048", "music.800.raw"],
      ["4096", "0x1000", "music.1000.raw"],
      ["0x30", "0x8000", "music.8000.raw"],
      ["0x100000", "0x10", "music.10.raw"],
      ["0x10", "0x100000", "music.100000.raw"],
      ["0x80000", "0x300000", "music.300000.raw"],
    ];
    for (const [from, to, name] of pairs) {
      const got = await samebytes(page, input, from, to, `${from} to ${to}`);
      assert.equal(got.name, name);
    }
    // Not a whole number of block pairs, nor of frames.
    const ragged = h.makefile(join(shm, "ragged"), MiB + 1234 + 5, { random: true });
    await samebytes(page, ragged, "0x800", "0x4000", "a ragged input");
    const tiny = h.makefile(join(shm, "tiny.vag"), 20, { random: true });
    const got = await samebytes(page, tiny, "0x10", "0x800", "20 bytes");
    assert.equal(got.name, "tiny.800.vag");
    // The earlier outputs went on each Convert: one is left, the last.
    assert.equal((await h.privatefiles(page)).length, 1);
    assert.deepEqual(page.foreign, [], "the page asked for something beyond its own files");
  },

  // The probe's answer: the one that these inputs can only have, where they
  // have one, and the native weftor-probe's; it pre-fills the field.
  async probe(context, origin) {
    const page = await h.openpage(context, origin);
    // label, input, the answer it must have (null: the native one, whatever it is)
    const inputs = [
      ["20 bytes", h.makefile(join(shm, "tiny"), 20, { random: true }), { reason: "too short" }],
      ["1 MiB of zeros", h.makefile(join(shm, "zeros"), MiB), { reason: "silence" }],
      ["random bytes", h.makefile(join(shm, "random"), 2 * MiB, { random: true }), { reason: "not spu adpcm" }],
    ];
    for (const [label, size, kind, truth] of [
      ["correlated speech at 0x800", 0x800, "correlated", { interleave: 0x800, identical: false }],
      ["speech at 0x30", 0x30, "independent", null],
      ["the same speech twice at 0x1000", 0x1000, "identical", { interleave: 0x1000, confidence: "certain", identical: true }],
    ]) {
      const path = join(shm, label.replaceAll(" ", "-"));
      if (!speechfile(path, size, { kind })) h.skip("espeak-ng and sox make the test speech (Debian: apt-get install espeak-ng sox)");
      inputs.push([label, path, truth]);
    }
    for (const [label, input, truth] of inputs) {
      const expected = h.nativeprobe(args.native, input);
      if (expected === null) h.skip(`${args.native}/weftor-probe --json gives no JSON answer`);
      for (const [key, value] of Object.entries(truth ?? {})) assert.equal(expected[key], value, `${label}: the native ${key}`);
      await h.choose(page, input);
      const field = await page.getByLabel("Input interleave", { exact: true }).inputValue();
      if (expected.interleave !== null) {
        const hex = `0x${expected.interleave.toString(16)}`;
        assert.equal(await page.textContent("#probeinterleave"), `${hex} (${expected.interleave})`, label);
        assert.equal(await page.textContent("#probeconfidence"), expected.confidence, label);
        assert.equal(await page.textContent("#probeidentical"), expected.identical ? "identical" : "different", label);
        assert.equal(field, hex, label);
      } else {
        assert.equal(await page.textContent("#probereason"), `No interleave found: ${expected.reason}.`, label);
        assert.equal(field, "", label);
        assert.ok(await page.getByRole("button", { name: "Convert", exact: true }).isDisabled());
      }
      console.log(`ok ${label}: ${JSON.stringify(expected)}`);
    }
  },

  // The fields: what they take, their messages, Convert held back; the
  // controls by their names, by keyboard alone, at 375 px.
  async fields(context, origin) {
    const page = await h.openpage(context, origin);
    const inputbox = page.getByLabel("Input interleave", { exact: true });
    const outputbox = page.getByLabel("Output interleave", { exact: true });
    const convert = page.getByRole("button", { name: "Convert", exact: true });
    assert.equal(await outputbox.inputValue(), "0x4000");
    const options = await page.$$eval("#sizes option", (all) => all.map((o) => o.value));
    assert.deepEqual(options, ["0x10", "0x20", "0x40", "0x80", "0x100", "0x200", "0x400", "0x800", "0x1000", "0x2000", "0x4000", "0x8000"]);
    await h.choose(page, h.makefile(join(shm, "data"), 64 * 1024, { random: true }));
    const cases = [
      ["24", "Must be a positive multiple of 16"],
      ["0", "Must be a positive multiple of 16"],
      ["0x18", "Must be a positive multiple of 16"],
      ["2147483648", "Must be a positive multiple of 16"],
      ["-16", "Write a size in bytes"],
      ["800h", "Write a size in bytes"],
      ["", "Write a size in bytes"],
      ["0x800", ""],
      ["2048", ""],
      [" 0X7FFFFFF0 ", ""],
      ["2147483632", ""],
    ];
    for (const [box, message] of [[inputbox, "#inmessage"], [outputbox, "#outmessage"]]) {
      for (const [text, expected] of cases) {
        await inputbox.fill("0x10");
        await outputbox.fill("0x10");
        await box.fill(text);
        const shown = await page.textContent(message);
        assert.ok(expected ? shown.startsWith(expected) : shown === "", `${JSON.stringify(text)}: ${shown}`);
        assert.equal(await convert.isDisabled(), expected !== "", `Convert with ${JSON.stringify(text)}`);
      }
    }
    // Keyboard alone: from the file input on, Tab reaches the fields and the
    // button, and Enter converts.
    await inputbox.fill("0x800");
    await outputbox.fill("");
    await page.getByLabel("Input file", { exact: true }).focus();
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "outinterleave");
    await page.keyboard.type("0x4000");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "convert");
    await page.keyboard.press("Enter");
    await page.getByRole("link", { name: "Download", exact: true }).waitFor({ state: "visible" });
    for (const [role, name] of [["button", "Cancel"], ["status", null]]) {
      assert.ok((await page.getByRole(role, name ? { name, exact: true } : {}).count()) > 0, `${role} ${name}`);
    }
    assert.equal(await page.getByRole("status").count(), 2);
    await page.setViewportSize({ width: 375, height: 800 });
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 375), "wider than 375 px");
    console.log("ok fields, keyboard, 375 px");
  },

  // Cancel stops the run and leaves nothing in the private file system.
  async cancel(context, origin) {
    const page = await h.openpage(context, origin);
    const input = h.makefile(join(shm, "long"), 2 * GiB, { marks: { 0: 1 } });
    await h.choose(page, input);
    await h.setfields(page, "0x10", "0x4000");
    await page.getByRole("button", { name: "Convert", exact: true }).click();
    await page.waitForFunction(() => document.querySelector("#progress").value > 0);
    assert.equal((await h.privatefiles(page)).length, 1, "no partial output to cancel");
    await page.getByRole("button", { name: "Cancel", exact: true }).click();
    await page.getByText("Cancelled; the partial output was removed.").waitFor();
    assert.deepEqual(await h.privatefiles(page), []);
    assert.ok(await page.getByRole("link", { name: "Download" }).isHidden());
    // The page goes on working after a Cancel.
    await samebytes(page, h.makefile(join(shm, "after"), MiB, { random: true }), "0x800", "0x10", "after Cancel");
    // What a closed page left behind goes when the page is next opened;
    // files that are not the page's stay.
    await page.evaluate(async () => {
      const directory = await navigator.storage.getDirectory();
      for (const name of ["weftor-left.out", "other.txt"]) await directory.getFileHandle(name, { create: true });
    });
    await page.reload();
    await page.waitForSelector("body[data-ready]");
    assert.deepEqual(await h.privatefiles(page), ["other.txt"]);
    console.log("ok cancel");
  },

  // An input that shrinks mid-run: the page says so, and the partial output
  // goes.
  async readfailure(context, origin) {
    const page = await h.openpage(context, origin);
    const input = h.makefile(join(shm, "shrinking"), 2 * GiB, { marks: { 0: 1 } });
    await h.choose(page, input);
    await h.setfields(page, "0x10", "0x4000");
    await page.getByRole("button", { name: "Convert", exact: true }).click();
    await page.waitForFunction(() => document.querySelector("#progress").value > 0);
    truncateSync(input, MiB);
    await page.getByText("The input file could not be read to its end").waitFor({ timeout: 120000 });
    assert.ok(await page.getByRole("link", { name: "Download" }).isHidden());
    assert.deepEqual(await h.privatefiles(page), []);
    assert.ok(!(await page.getByRole("button", { name: "Convert", exact: true }).isDisabled()));
    console.log("ok a shrinking input");
  },

  // A write that fails (the origin's storage quota cut to 8 MiB): the page
  // shows the error, and the partial output goes.
  async writefailure(context, origin) {
    const page = await h.openpage(context, origin);
    const session = await context.newCDPSession(page);
    await session.send("Storage.overrideQuotaForOrigin", { origin, quotaSize: 8 * MiB });
    await h.choose(page, h.makefile(join(shm, "big"), 64 * MiB, { random: true }));
    await h.setfields(page, "0x800", "0x4000");
    await page.getByRole("button", { name: "Convert", exact: true }).click();
    await page.getByText("The output could not be written").waitFor({ timeout: 120000 });
    console.log(`shown: ${await page.textContent("#progresstext")}`);
    assert.ok(await page.getByRole("link", { name: "Download" }).isHidden());
    assert.deepEqual(await h.privatefiles(page), []);
    console.log("ok a failed write");
  },

  // The in-memory output, forced by the URL: the same bytes, and a clear
  // refusal above its limit.
  async memoryoutput(context, origin) {
    const page = await h.openpage(context, origin, "?output=memory");
    assert.equal(await page.getAttribute("body", "data-storage"), "memory");
    await samebytes(page, h.makefile(join(shm, "small"), 5 * MiB + 80, { random: true }), "0x800", "0x4000", "in memory");
    await h.choose(page, h.makefile(join(shm, "big"), GiB + 32 * 1024, { marks: { 0: 1 } }));
    await h.setfields(page, "0x10", "0x4000");
    await page.getByRole("button", { name: "Convert", exact: true }).click();
    await page.getByText("which holds at most 1 GiB").waitFor();
    assert.ok(await page.getByRole("link", { name: "Download" }).isHidden());
    assert.deepEqual(await h.privatefiles(page), []);
    console.log("ok in-memory output");
  },

  // 4 GiB + 2 MiB, marked frames on both sides of 2^32.
  async large(context, origin) {
    const page = await h.openpage(context, origin);
    const length = 4 * GiB + 2 * MiB;
    const marks = { 0: 1, [2 ** 31]: 2, [2 ** 32 - 0x800]: 3, [2 ** 32 - 16]: 4, [2 ** 32]: 5, [2 ** 32 + 0x800]: 6, [2 ** 32 + 0x1230]: 7, [length - 16]: 8 };
    const input = h.makefile(join(shm, "large"), length, { marks });
    await samebytes(page, input, "0x800", "0x10", "4 GiB + 2 MiB, 0x800 to 0x10");
  },

  // Memory: the wasm heap keeps its size, and the browser's resident set
  // grows by less than 256 MiB while it converts 1 GiB.
  async memory(context, origin) {
    const page = await h.openpage(context, origin);
    const initialheap = Number(await page.getAttribute("body", "data-heap"));
    const input = h.makefile(join(shm, "gib"), GiB, { random: false, marks: { 0: 1, [GiB - 16]: 2 } });
    await h.choose(page, input);
    await h.setfields(page, "0x10", "0x4000");
    const before = h.browserresident(profile);
    const peak = { ...before };
    const sampler = setInterval(() => {
      const now = h.browserresident(profile);
      for (const key of Object.keys(peak)) peak[key] = Math.max(peak[key], now[key]);
    }, 50);
    await page.getByRole("button", { name: "Convert", exact: true }).click();
    const link = page.getByRole("link", { name: "Download", exact: true });
    await link.waitFor({ state: "visible", timeout: 600000 });
    clearInterval(sampler);
    const heap = Number(await link.getAttribute("data-heap"));
    const mib = (n) => `${(n / MiB).toFixed(0)} MiB`;
    for (const key of Object.keys(peak)) {
      console.log(`browser ${key}: ${mib(before[key])} before, ${mib(peak[key])} at the peak, growth ${mib(peak[key] - before[key])}`);
    }
    console.log(`wasm heap: ${mib(initialheap)} before, ${mib(heap)} after`);
    const growth = peak.VmRSS - before.VmRSS;
    assert.ok(before.VmRSS > 0, "no browser processes found in /proc");
    assert.equal(heap, initialheap, "the wasm heap grew");
    assert.ok(growth < 256 * MiB, "the browser grew by 256 MiB or more");
  },

  // The finished page, for the README.
  async screenshot(context, origin) {
    const page = await h.openpage(context, origin);
    await page.setViewportSize({ width: 760, height: 1000 });
    // Speech at 0x800, for the probe to find; random bytes without the tools.
    const input = join(shm, "music.raw");
    if (!speechfile(input, 0x800)) h.makefile(input, 24 * MiB, { random: true });
    await h.choose(page, input);
    const inputbox = page.getByLabel("Input interleave", { exact: true });
    if ((await inputbox.inputValue()) === "") await inputbox.fill("0x800");
    await page.getByRole("button", { name: "Convert", exact: true }).click();
    await page.getByRole("link", { name: "Download", exact: true }).waitFor({ state: "visible" });
    const path = args.screenshot ?? join(args.scratch, "page.png");
    await page.screenshot({ path, fullPage: true });
    console.log(`ok screenshot: ${path}`);
  },
};

if (!groups[group]) {
  console.error(`usage: browser_test.mjs --page DIR --native DIR --scratch DIR {${Object.keys(groups).join(",")}}`);
  process.exit(2);
}
rmSync(scratch, { recursive: true, force: true });
mkdirSync(scratch, { recursive: true });
mkdirSync(shm, { recursive: true });
const server = await h.serve(args.page);
let context = null;
let status = 0;
try {
  context = await h.launch(profile, downloads);
  await groups[group](context, server.origin);
} catch (error) {
  status = h.statusof(error);
} finally {
  await context?.close();
  server.close();
  rmSync(shm, { recursive: true, force: true });
  rmSync(scratch, { recursive: true, force: true });
}
process.exit(status);
