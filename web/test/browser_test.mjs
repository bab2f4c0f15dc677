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
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { speechfile, vagheader } from "./adpcm.mjs";
import * as h from "./harness.mjs";

const MiB = 1024 * 1024;
const GiB = 1024 * MiB;
const args = h.options(process.argv.slice(2));
const group = args.rest[0];
const scratch = join(args.scratch, group ?? "none");
const shm = `/dev/shm/weftor-web-${process.pid}`;
const downloads = join(scratch, "downloads");
const profile = join(scratch, "profile");

// A run in fixed memory: the wasm heap never grew, and the browser's
// resident memory (from /proc, before and at its peak) by under 256 MiB.
function fixedmemory(before, peak, initialheap, heap) {
  assert.ok(before.VmRSS > 0, "no browser processes found in /proc");
  assert.equal(heap, initialheap, "the wasm heap grew");
  assert.ok(peak.VmRSS - before.VmRSS < 256 * MiB, "the browser grew by 256 MiB or more");
}

// Clicks Save WAV, waits for Download and saves it.
function savewavanddownload(page, timeout = 600000) {
  return h.convertanddownload(page, downloads, timeout, "Save WAV");
}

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

// What the native weftor-probe writes with `option` (--wav or --convert):
// the output's bytes.
function nativewritten(option, input, words) {
  const output = join(scratch, "native.out");
  const run = spawnSync(join(args.native, "weftor-probe"), [option, output, ...words, input]);
  if (run.error) h.skip(`no native weftor-probe in ${args.native} (build the test preset first)`);
  if (run.status !== 0 && run.status !== 1) throw new Error(`native weftor-probe ${option} failed: ${run.stderr}`);
  const written = readFileSync(output);
  rmSync(output, { force: true });
  return written;
}

// The native weftor-probe --wav: the WAV file's bytes.
function nativewav(input, words) {
  return nativewritten("--wav", input, words);
}

const digest = (data) => createHash("sha256").update(data).digest("hex");

// The samples of a WAV file: its data chunk, past a header of any size.
function wavdata(wav) {
  for (let at = 12; at + 8 <= wav.length; at += 8 + wav.readUInt32LE(at + 4)) {
    if (wav.toString("latin1", at, at + 4) === "data") return wav.subarray(at + 8);
  }
  throw new Error("a WAV file without a data chunk");
}

// A layout as the page and weftor-probe's report say it.
const layoutwords = (channels, interleave) =>
  `${channels === 2 ? "" : `${channels} channels, `}0x${interleave.toString(16)} (${interleave})`;

// A candidate's Listen button's name: its interleave and channels.
function candidateof(name) {
  const [, interleave, count] = /^Listen at (0x[0-9a-f]+)(?:, (one|\d+) channels?)?$/.exec(name);
  return { interleave, channels: count === undefined ? 2 : count === "one" ? 1 : Number(count) };
}

// The lanes that the waveform canvas holds and the pixels drawn in each,
// the lines between them left out.
function lanesdrawn(page) {
  return page.evaluate(() => {
    const canvas = document.querySelector("#waveform");
    const count = Number(canvas.dataset.lanes);
    const lane = canvas.height / count;
    const { data } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
    const drawn = new Array(count).fill(0);
    for (let y = 0; y < canvas.height; ++y) {
      if (y % lane === 0 && y > 0) continue;
      for (let x = 0; x < canvas.width; ++x) {
        if (data[(y * canvas.width + x) * 4 + 3] > 0) drawn[Math.floor(y / lane)] += 1;
      }
    }
    return drawn;
  });
}

// What the page shows of an offset in the "Data starts at" field.
const offsetword = (offset) => (offset === 0 ? "0" : `0x${offset.toString(16)}`);

// Bytes before the data: a VAGp-style header, or a few marker bytes.
const prefixes = {
  vag: vagheader,
  marker: () => Buffer.from([0xde, 0xad, 0xbe, 0xef, 0x5a]),
};

// Clicks `button` and waits for the buffer it plays; resolves to its rate,
// its channels and its samples as the 16-bit values they were made from.
async function played(page, button) {
  await page.evaluate(() => { globalThis.weftorplayed = null; });
  await button.click();
  await page.waitForFunction(() => globalThis.weftorplayed, null, { timeout: 120000 });
  const got = await page.evaluate(() => {
    const b = globalThis.weftorplayed;
    const values = new Int16Array(b.length * b.numberOfChannels);
    for (let c = 0; c < b.numberOfChannels; ++c) {
      const samples = b.getChannelData(c);
      for (let i = 0; i < b.length; ++i) values[i * b.numberOfChannels + c] = Math.round(samples[i] * 32768);
    }
    let text = "";
    const bytes = new Uint8Array(values.buffer);
    for (let i = 0; i < bytes.length; i += 65536) text += String.fromCharCode(...bytes.subarray(i, i + 65536));
    return { rate: b.sampleRate, channels: b.numberOfChannels, length: b.length, data: btoa(text) };
  });
  return { ...got, data: Buffer.from(got.data, "base64") };
}

// Clicks each of the probe's candidates' Listen: each plays at its own
// interleave and channels, as weftor-probe --wav --seconds 10 decodes it,
// and puts them in the fields. Resolves to the candidates.
async function listencandidates(page, input) {
  const buttons = page.getByRole("button", { name: /^Listen at 0x/ });
  const count = await buttons.count();
  assert.ok(count >= 1 && count <= 3, `${count} candidates' buttons`);
  const candidates = [];
  for (let i = 0; i < count; ++i) {
    const name = await buttons.nth(i).getAttribute("aria-label");
    const { interleave, channels } = candidateof(name);
    const got = await played(page, buttons.nth(i));
    const wav = nativewav(input, ["--interleave", interleave, "--channels", String(channels), "--seconds", "10"]);
    assert.equal(got.channels, channels, `${name}: the channels played`);
    assert.ok(got.data.equals(wavdata(wav)), `${name}: the samples differ`);
    assert.equal(await page.getByLabel("Input interleave", { exact: true }).inputValue(), interleave);
    assert.equal(await page.getByLabel("Channels", { exact: true }).inputValue(), String(channels), name);
    assert.equal((await lanesdrawn(page)).length, channels, `${name}: the lanes drawn`);
    candidates.push({ interleave, channels });
    console.log(`ok ${name}`);
  }
  return candidates;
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
  // have one, and the native weftor-probe's; it pre-fills the fields (the
  // interleave, where the data starts). What the worker hands the page is
  // weftor-probe --json's very object, "offset" and all.
  async probe(context, origin) {
    await context.addInitScript(() => {
      const original = window.Worker;
      window.findings = [];
      window.Worker = class extends original {
        constructor(...words) {
          super(...words);
          this.addEventListener("message", ({ data }) => {
            if (data.type === "probe") window.findings.push(data.finding);
          });
        }
      };
    });
    const page = await h.openpage(context, origin);
    // label, input, the answer it must have (null: the native one, whatever it is)
    const inputs = [
      ["20 bytes", h.makefile(join(shm, "tiny"), 20, { random: true }), { reason: "too short" }],
      ["1 MiB of zeros", h.makefile(join(shm, "zeros"), MiB), { reason: "silence" }],
      ["random bytes", h.makefile(join(shm, "random"), 2 * MiB, { random: true }), { reason: "not spu adpcm" }],
    ];
    for (const [label, size, kind, prefix, truth] of [
      ["correlated speech at 0x800", 0x800, "correlated", null, { interleave: 0x800, offset: 0, identical: false }],
      ["speech at 0x30", 0x30, "independent", null, null],
      ["the same speech twice at 0x1000", 0x1000, "identical", null, { interleave: 0x1000, confidence: "certain", identical: true }],
      ["speech at 0x800 after a VAGp header", 0x800, "correlated", prefixes.vag, { interleave: 0x800, offset: 0x30 }],
      ["speech at 0x800 after 5 marker bytes", 0x800, "correlated", prefixes.marker, { interleave: 0x800, offset: 5 }],
      ["speech in 4 channels at 0x800", [0x800, 4], "independent", null, { interleave: 0x800, channels: 4, offset: 0 }],
      ["speech in 3 channels at 0x400", [0x400, 3], "independent", null, { interleave: 0x400, channels: 3 }],
      ["speech in one channel", [0x800, 1], "independent", null, { interleave: null, channels: 1, reason: "one channel" }],
    ]) {
      const path = join(shm, label.replaceAll(" ", "-"));
      const [blocks, channels] = [size].flat();
      if (!speechfile(path, blocks, { kind, prefix, channels: channels ?? 2 })) h.skip("espeak-ng and sox make the test speech (Debian: apt-get install espeak-ng sox)");
      inputs.push([label, path, truth]);
    }
    // After a file with a prefix, one without an interleave: the data from its first byte.
    inputs.push(["random bytes after a prefixed file", h.makefile(join(shm, "random-after"), MiB, { random: true }), { reason: "not spu adpcm", offset: null }]);
    for (const [label, input, truth] of inputs) {
      const expected = h.nativeprobe(args.native, input);
      if (expected === null) h.skip(`${args.native}/weftor-probe --json gives no JSON answer`);
      for (const [key, value] of Object.entries(truth ?? {})) assert.equal(expected[key], value, `${label}: the native ${key}`);
      await h.choose(page, input);
      const finding = await page.evaluate(() => window.findings.at(-1));
      assert.deepEqual(finding, { ...expected, file: basename(input) }, `${label}: the worker's finding`);
      const field = await page.getByLabel("Input interleave", { exact: true }).inputValue();
      const start = await page.getByLabel("Data starts at", { exact: true }).inputValue();
      // The Channels field: the count found, or two where none is.
      const channels = await page.getByLabel("Channels", { exact: true }).inputValue();
      assert.equal(channels, String(expected.channels ?? 2), `${label}: Channels`);
      const shownoffset = page.locator("#probeoffset");
      if (expected.interleave !== null) {
        const hex = `0x${expected.interleave.toString(16)}`;
        assert.equal(await page.textContent("#probeinterleave"), layoutwords(expected.channels, expected.interleave), label);
        assert.equal(await page.textContent("#probeconfidence"), expected.confidence, label);
        assert.equal(await page.textContent("#probeidentical"), expected.identical ? "identical" : "different", label);
        assert.equal(field, hex, label);
        assert.equal(start, offsetword(expected.offset), `${label}: Data starts at`);
        if (expected.offset === 0) assert.equal(await shownoffset.count(), 0, `${label}: an offset shown`);
        else assert.equal(await shownoffset.textContent(), `data from 0x${expected.offset.toString(16)} (${expected.offset})`, label);
      } else {
        assert.equal(await page.textContent("#probereason"), `No interleave found: ${expected.reason}.`, label);
        assert.equal(field, "", label);
        assert.equal(start, "0", `${label}: Data starts at`);
        assert.equal(await shownoffset.count(), 0, `${label}: an offset shown`);
        // One channel needs no interleave: its frames follow each other.
        const convert = page.getByRole("button", { name: "Convert", exact: true });
        assert.equal(await convert.isDisabled(), expected.channels !== 1, `${label}: Convert held back`);
      }
      console.log(`ok ${label}: ${JSON.stringify(expected)}`);
    }
  },

  // The fields: what they take, their messages, Convert (and for where the
  // data starts, Listen and Save WAV) held back; the controls by their
  // names, by keyboard alone, at 375 px.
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
    // "Data starts at": any byte from 0, hex or decimal, before the file's
    // end (the file holds 65536 bytes).
    const offsetbox = page.getByLabel("Data starts at", { exact: true });
    assert.equal(await offsetbox.inputValue(), "0");
    const offsets = [
      ["0", ""],
      ["0x30", ""],
      ["48", ""],
      ["0x31", ""],
      [" 0XFFFF ", ""],
      ["65535", ""],
      ["0x10000", "The file has only 65536 bytes"],
      ["9007199254740991", "The file has only 65536 bytes"],
      ["9007199254740992", "Must be at most 9007199254740991"],
      ["-1", "Write a byte offset"],
      ["48.5", "Write a byte offset"],
      ["0x", "Write a byte offset"],
      ["30h", "Write a byte offset"],
      ["", "Write a byte offset"],
    ];
    await inputbox.fill("0x10");
    await outputbox.fill("0x10");
    for (const [text, expected] of offsets) {
      await offsetbox.fill(text);
      const shown = await page.textContent("#offsetmessage");
      assert.ok(expected ? shown.startsWith(expected) : shown === "", `${JSON.stringify(text)}: ${shown}`);
      assert.equal(await offsetbox.getAttribute("aria-invalid"), expected ? "true" : "false", JSON.stringify(text));
      for (const name of ["Convert", "Listen", "Save WAV"]) {
        const button = page.getByRole("button", { name, exact: true });
        assert.equal(await button.isDisabled(), expected !== "", `${name} with ${JSON.stringify(text)}`);
      }
    }
    await offsetbox.fill("0");
    // One channel needs no input interleave (its frames follow each other):
    // an empty field is then no mistake, a wrong size still is.
    const channelbox = page.getByLabel("Channels", { exact: true });
    for (const [channels, text, expected] of [
      ["1", "", ""],
      ["1", "24", "Must be a positive multiple of 16"],
      ["2", "", "Write a size in bytes"],
      ["8", "", "Write a size in bytes"],
      ["8", "0x800", ""],
    ]) {
      await inputbox.fill(text);
      await channelbox.selectOption(channels);
      const shown = await page.textContent("#inmessage");
      const label = `${JSON.stringify(text)} in ${channels} channels`;
      assert.ok(expected ? shown.startsWith(expected) : shown === "", `${label}: ${shown}`);
      for (const name of ["Convert", "Listen", "Save WAV"]) {
        const button = page.getByRole("button", { name, exact: true });
        assert.equal(await button.isDisabled(), expected !== "", `${name} with ${label}`);
      }
    }
    await channelbox.selectOption("2");
    // Keyboard alone: from the file input on, Tab reaches the fields and the
    // button, and Enter converts.
    await inputbox.fill("0x800");
    await outputbox.fill("");
    await page.getByLabel("Input file", { exact: true }).focus();
    for (const id of ["ininterleave", "channels", "outinterleave"]) {
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement.id), id);
    }
    await page.keyboard.type("0x4000");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "offset");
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
    fixedmemory(before, peak, initialheap, heap);
  },

  // Listen: what plays is native weftor-probe --wav --seconds 10 sample for
  // sample, at the rate chosen (a new rate on the next Listen), from Start
  // at; both channels drawn; the probe's candidates each with a Listen.
  async listen(context, origin) {
    const page = await h.openpage(context, origin);
    const input = join(shm, "speech.raw");
    if (!speechfile(input, 0x800)) h.skip("espeak-ng and sox make the test speech (Debian: apt-get install espeak-ng sox)");
    await h.choose(page, input);
    const listen = page.getByRole("button", { name: "Listen", exact: true });
    const rate = page.getByLabel("Sample rate", { exact: true });
    assert.equal(await rate.inputValue(), "44100");
    assert.equal(await page.getByLabel("Start at", { exact: true }).inputValue(), "0");
    assert.equal(await page.getByLabel("Volume", { exact: true }).getAttribute("aria-valuetext"), "-12 dB");
    for (const hz of ["44100", "22050", "custom 8000"]) {
      if (hz.startsWith("custom")) {
        await rate.selectOption("custom");
        await page.getByLabel("Other sample rate", { exact: true }).fill(hz.split(" ")[1]);
      } else {
        await rate.selectOption(hz);
      }
      const r = Number(hz.split(" ").at(-1));
      const got = await played(page, listen);
      const wav = nativewav(input, ["--interleave", "0x800", "--seconds", "10", "--rate", String(r)]);
      assert.equal(got.rate, r, `${hz}: the rate played`);
      assert.equal(got.channels, 2);
      assert.equal(got.length, (wav.length - 44) / 4, `${hz}: samples played`);
      assert.ok(got.data.equals(wav.subarray(44)), `${hz}: the samples differ from weftor-probe --wav's`);
      console.log(`ok Listen at ${hz} Hz: ${got.length} samples, as weftor-probe --wav --seconds 10`);
    }
    // The canvas: both lanes drawn, and its text says what it shows.
    const lanes = await page.evaluate(() => {
      const canvas = document.querySelector("#waveform");
      const { data } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
      const drawn = [0, 0];
      for (let y = 0; y < canvas.height; ++y) {
        for (let x = 0; x < canvas.width; ++x) {
          if (data[(y * canvas.width + x) * 4 + 3] > 0 && y !== canvas.height / 2) drawn[y < canvas.height / 2 ? 0 : 1] += 1;
        }
      }
      return drawn;
    });
    assert.ok(lanes[0] > 1000 && lanes[1] > 1000, `pixels drawn per channel: ${lanes}`);
    const label = await page.getAttribute("#waveform", "aria-label");
    assert.ok(label.includes("0x800") && label.includes("8000 Hz") && label.includes("second below"), label);
    // Start at: the same samples as the whole decode, one second in.
    await rate.selectOption("44100");
    await page.getByLabel("Start at", { exact: true }).fill("1");
    const later = await played(page, listen);
    const whole = nativewav(input, ["--interleave", "0x800"]).subarray(44);
    assert.ok(later.data.equals(whole.subarray(44100 * 4, 44100 * 4 + later.data.length)), "from 1 s");
    assert.equal(later.length, Math.min(441000, whole.length / 4 - 44100));
    // Stop ends it.
    const stop = page.getByRole("button", { name: "Stop", exact: true });
    assert.ok(!(await stop.isDisabled()));
    await stop.click();
    assert.ok(await stop.isDisabled());
    // The candidates: each plays at its own interleave and channels.
    await page.getByLabel("Start at", { exact: true }).fill("0");
    await listencandidates(page, input);
    assert.deepEqual(page.foreign, [], "the page asked for something beyond its own files");
  },

  // More channels than two, and one: the probe's count shown and put in the
  // Channels field (or one typed there), Convert, Save WAV and Listen with
  // every channel, byte for byte as weftor-probe --convert and --wav write
  // them, a lane of the waveform per channel, and each candidate heard with
  // its own channels.
  async channels(context, origin) {
    const page = await h.openpage(context, origin);
    const four = join(shm, "four.raw");
    const mono = join(shm, "mono.raw");
    if (!speechfile(four, 0x800, { channels: 4 }) || !speechfile(mono, 0x800, { channels: 1 })) {
      h.skip("espeak-ng and sox make the test speech (Debian: apt-get install espeak-ng sox)");
    }
    // Not a whole block group: the last channels end early.
    const ragged = join(shm, "ragged.raw");
    writeFileSync(ragged, readFileSync(four).subarray(0, 0x800 * 4 * 20 + 0x800 * 2 + 0x123));
    const channelbox = page.getByLabel("Channels", { exact: true });
    assert.deepEqual(await page.$$eval("#channels option", (all) => all.map((o) => o.value)),
                     ["1", "2", "3", "4", "5", "6", "7", "8"]);

    await h.choose(page, four);
    assert.equal(await page.textContent("#probeinterleave"), "4 channels, 0x800 (2048)");
    assert.equal(await channelbox.inputValue(), "4");

    // file, Channels (null: as the probe filled it, with the interleave), output interleave, weftor-probe's words
    const cases = [
      [four, null, "0x4000", ["--interleave", "2048", "--channels", "4", "--to", "16384"]],
      [four, null, "0x10", ["--interleave", "2048", "--channels", "4", "--to", "16"]],
      [four, "3", "0x4000", ["--interleave", "2048", "--channels", "3", "--to", "16384"]],
      [ragged, "4", "0x1000", ["--interleave", "2048", "--channels", "4", "--to", "4096"]],
      [mono, null, "0x4000", ["--channels", "1", "--to", "16384"]],
      [mono, "8", "0x4000", ["--interleave", "16", "--channels", "8", "--to", "16384"]],
    ];
    for (const [input, channels, to, words] of cases) {
      const label = `${basename(input)} in ${channels ?? "the probe's"} channels to ${to}`;
      await h.choose(page, input);
      if (input === ragged) await page.getByLabel("Input interleave", { exact: true }).fill("0x800");
      if (input === mono && channels !== null) await page.getByLabel("Input interleave", { exact: true }).fill("0x10");
      if (channels !== null) await channelbox.selectOption(channels);
      await page.getByLabel("Output interleave", { exact: true }).fill(to);
      const converted = await h.convertanddownload(page, downloads);
      assert.equal(await h.sha256(converted.path), digest(nativewritten("--convert", input, words)),
                   `${label}: Convert differs from weftor-probe --convert`);
      rmSync(converted.path, { force: true });
      const wavwords = words.slice(0, -2);
      const wav = await savewavanddownload(page);
      assert.equal(await h.sha256(wav.path), digest(nativewav(input, wavwords)), `${label}: Save WAV differs from weftor-probe --wav`);
      rmSync(wav.path, { force: true });
      const count = Number(channels ?? (input === mono ? 1 : 4));
      const got = await played(page, page.getByRole("button", { name: "Listen", exact: true }));
      assert.equal(got.channels, count, `${label}: the channels played`);
      assert.ok(got.data.equals(wavdata(nativewav(input, [...wavwords, "--seconds", "10"]))),
                `${label}: Listen differs from weftor-probe --wav --seconds 10`);
      // A waveform per channel, each with sound drawn.
      const lanes = await lanesdrawn(page);
      assert.equal(lanes.length, count, `${label}: the lanes`);
      assert.ok(lanes.every((n) => n > 1000), `${label}: pixels drawn per channel: ${lanes}`);
      const description = await page.getAttribute("#waveform", "aria-label");
      const order = { 1: "one channel", 2: "second below" }[count] ?? `channels 1 to ${count} from top to bottom`;
      assert.ok(description.includes(order), `${label}: ${description}`);
      console.log(`ok ${label}: Convert, Save WAV and Listen`);
    }

    // Each candidate with its own channels, the first the probe's answer.
    await h.choose(page, four);
    const candidates = await listencandidates(page, four);
    assert.deepEqual(candidates[0], { interleave: "0x800", channels: 4 });
    assert.deepEqual(page.foreign, [], "the page asked for something beyond its own files");
  },

  // Save WAV: the whole file as weftor-probe --wav writes it, by sha256,
  // named after the input; in memory too.
  async savewav(context, origin) {
    for (const query of ["", "?output=memory"]) {
      const page = await h.openpage(context, origin, query);
      const input = join(shm, "speech.raw");
      if (!speechfile(input, 0x30)) h.skip("espeak-ng and sox make the test speech (Debian: apt-get install espeak-ng sox)");
      await h.choose(page, input);
      await page.getByLabel("Sample rate", { exact: true }).selectOption("22050");
      const got = await savewavanddownload(page);
      const expected = createHash("sha256").update(nativewav(input, ["--interleave", "0x30", "--rate", "22050"])).digest("hex");
      assert.equal(await h.sha256(got.path), expected, `Save WAV ${query}: differs from weftor-probe --wav`);
      assert.equal(got.name, "speech.wav");
      rmSync(got.path, { force: true });
      console.log(`ok Save WAV ${query || "(private files)"}`);
    }
    // In memory a WAV is bounded as Convert's output is: 320 MiB of input
    // would make 1.09 GiB of WAV.
    const page = await h.openpage(context, origin, "?output=memory");
    await h.choose(page, h.makefile(join(shm, "long.raw"), 320 * MiB, { marks: { 0: 0x21 } }));
    await page.getByLabel("Input interleave", { exact: true }).fill("0x800");
    await page.getByRole("button", { name: "Save WAV", exact: true }).click();
    await page.getByText("which holds at most 1 GiB").waitFor();
    assert.ok(await page.getByRole("link", { name: "Download" }).isHidden());
    console.log("ok Save WAV in memory refuses past 1 GiB");
  },

  // A file with bytes before its data: Convert, Save WAV and Listen work
  // from where "Data starts at" says, as found by the probe or typed (any
  // byte), byte for byte as weftor-probe --convert and --wav write it; the
  // converted file is the data alone, and the page says so.
  async offset(context, origin) {
    const page = await h.openpage(context, origin);
    for (const [name, prefix] of [["speech.vag", prefixes.vag], ["marked.raw", prefixes.marker], ["plain.raw", null]]) {
      if (!speechfile(join(shm, name), 0x800, { kind: "correlated", prefix })) {
        h.skip("espeak-ng and sox make the test speech (Debian: apt-get install espeak-ng sox)");
      }
    }
    // file, what is typed into the field (null: the probe's), the offset
    // then worked from, the converted file's name, weftor-probe's words
    const cases = [
      ["speech.vag", null, 0x30, "speech.4000.vag", []],
      ["marked.raw", null, 5, "marked.4000.raw", []],
      ["plain.raw", null, 0, "plain.4000.raw", []],
      ["speech.vag", "0x31", 0x31, "speech.4000.vag", ["--offset", "0x31", "--interleave", "0x800"]],
      ["plain.raw", "4096", 4096, "plain.4000.raw", ["--offset", "4096", "--interleave", "0x800"]],
    ];
    const field = page.getByLabel("Data starts at", { exact: true });
    const note = page.locator("#prefixnote");
    for (const [name, typed, offset, outname, words] of cases) {
      const input = join(shm, name);
      const label = `${name} from ${typed ?? "the offset found"}`;
      await h.choose(page, input);
      assert.equal(await page.getByLabel("Input interleave", { exact: true }).inputValue(), "0x800", label);
      if (typed === null) assert.equal(await field.inputValue(), offsetword(offset), `${label}: Data starts at`);
      else await field.fill(typed);

      const converted = await h.convertanddownload(page, downloads);
      assert.equal(await h.sha256(converted.path), digest(nativewritten("--convert", input, words)),
                   `${label}: Convert differs from weftor-probe --convert`);
      rmSync(converted.path, { force: true });
      assert.equal(converted.name, outname, label);
      if (offset === 0) {
        assert.ok(await note.isHidden(), `${label}: a prefix said to be left out`);
      } else {
        assert.equal(await note.textContent(),
                     `${outname} holds the data alone, without the 0x${offset.toString(16)} (${offset}) bytes before it.`, label);
      }

      const wav = await savewavanddownload(page);
      assert.equal(await h.sha256(wav.path), digest(nativewav(input, words)), `${label}: Save WAV differs from weftor-probe --wav`);
      rmSync(wav.path, { force: true });
      assert.ok(await note.isHidden(), `${label}: the note outlived its conversion`);

      const got = await played(page, page.getByRole("button", { name: "Listen", exact: true }));
      const heard = nativewav(input, [...words, "--seconds", "10"]);
      assert.ok(got.data.equals(heard.subarray(44)), `${label}: Listen differs from weftor-probe --wav --seconds 10`);
      console.log(`ok ${label}: Convert, Save WAV and Listen from byte ${offset}`);
    }
    assert.deepEqual(page.foreign, [], "the page asked for something beyond its own files");
  },

  // Save WAV of 512 MiB: the same bytes as the native WAV (1.75 GiB), the
  // wasm heap unchanged, the browser grown by less than 256 MiB.
  async wavmemory(context, origin) {
    const page = await h.openpage(context, origin);
    const initialheap = Number(await page.getAttribute("body", "data-heap"));
    const length = 512 * MiB;
    const input = h.makefile(join(shm, "half.raw"), length, { marks: { 0: 0x21, [256 * MiB]: 0x43, [length - 16]: 0x12 } });
    await h.choose(page, input);
    await page.getByLabel("Input interleave", { exact: true }).fill("0x800");
    const before = h.browserresident(profile);
    const peak = { ...before };
    const sampler = setInterval(() => {
      const now = h.browserresident(profile);
      for (const key of Object.keys(peak)) peak[key] = Math.max(peak[key], now[key]);
    }, 50);
    const got = await savewavanddownload(page);
    clearInterval(sampler);
    const heap = Number(await page.getAttribute("#download", "data-heap"));
    const native = join(shm, "native.wav");
    const run = spawnSync(join(args.native, "weftor-probe"), ["--wav", native, "--interleave", "0x800", input]);
    assert.equal(run.status, 0, `native weftor-probe --wav: ${run.stderr}`);
    const expected = await h.sha256(native);
    rmSync(native, { force: true });
    assert.equal(await h.sha256(got.path), expected, "512 MiB: the WAV differs from weftor-probe --wav's");
    rmSync(got.path, { force: true });
    console.log(`browser growth ${((peak.VmRSS - before.VmRSS) / MiB).toFixed(0)} MiB, wasm heap ${initialheap} -> ${heap}`);
    fixedmemory(before, peak, initialheap, heap);
  },

  // The README's picture: the waveforms the page draws for speech at its
  // right interleave and at a wrong one, one above the other.
  async waveforms(context, origin) {
    const page = await h.openpage(context, origin);
    const input = join(shm, "speech.raw");
    if (!speechfile(input, 0x800)) h.skip("espeak-ng and sox make the test speech (Debian: apt-get install espeak-ng sox)");
    await h.choose(page, input);
    const shots = [];
    for (const [interleave, words] of [["0x800", "the right interleave, 0x800"], ["0x30", "a wrong one, 0x30"]]) {
      await page.getByLabel("Input interleave", { exact: true }).fill(interleave);
      await played(page, page.getByRole("button", { name: "Listen", exact: true }));
      await page.getByRole("button", { name: "Stop", exact: true }).click();
      const png = await page.locator("#waveform").screenshot();
      shots.push({ words, src: `data:image/png;base64,${png.toString("base64")}` });
    }
    const sheet = await context.newPage();
    await sheet.setViewportSize({ width: 760, height: 100 });
    await sheet.setContent(`<body style="margin:0;padding:12px;font:15px system-ui,sans-serif;background:#fff">${shots
      .map((s) => `<p style="margin:4px 0">Speech at ${s.words}:</p><img src="${s.src}" style="display:block;width:720px">`)
      .join("")}</body>`);
    const path = args.waveforms ?? join(args.scratch, "waveforms.png");
    await sheet.screenshot({ path, fullPage: true });
    await sheet.close();
    console.log(`ok waveforms: ${path}`);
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
    await played(page, page.getByRole("button", { name: "Listen", exact: true }));
    await page.getByRole("button", { name: "Stop", exact: true }).click();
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
