// The page's names and numbers (web/names.js), without a browser.
import assert from "node:assert/strict";
import { bytes, outputname, parseinterleave, wavname } from "../names.js";

const names = [
  ["music.raw", 0x4000, "music.4000.raw"],
  ["music.raw", 0x800, "music.800.raw"],
  ["music", 0x4000, "music.4000"],
  ["a.b.vag", 0x30, "a.b.30.vag"],
  [".raw", 0x10, ".raw.10"],
  ["track 1.bin", 0x7ffffff0, "track 1.7ffffff0.bin"],
];
for (const [input, interleave, expected] of names) assert.equal(outputname(input, interleave), expected);

const fields = [
  ["0x800", 2048],
  ["0X800", 2048],
  ["2048", 2048],
  ["  16 ", 16],
  ["0x7ffffff0", 2147483632],
  ["0032", 32],
  ["0010", null],
  ["24", null],
  ["0", null],
  ["0x0", null],
  ["2147483648", null],
  ["99999999999999999999", null],
  ["-16", null],
  ["+16", null],
  ["16.0", null],
  ["0x", null],
  ["1e3", null],
  ["", null],
];
for (const [text, value] of fields) {
  const parsed = parseinterleave(text);
  assert.equal(parsed.value ?? null, value, JSON.stringify(text));
  assert.equal(Boolean(parsed.message), value === null, JSON.stringify(text));
}

for (const [n, expected] of [[0, "0 bytes"], [1, "1 byte"], [1023, "1023 bytes"], [1536, "1.5 KiB"], [256 * 1024 * 1024, "256 MiB"], [4 * 2 ** 30 + 2 * 2 ** 20, "4.0 GiB"]]) {
  assert.equal(bytes(n), expected);
}
for (const [input, expected] of [["music.raw", "music.wav"], ["music", "music.wav"], ["a.b.vag", "a.b.wav"], [".raw", ".raw.wav"], ["song.wav", "song.wav"], ["track 1.", "track 1.wav"]]) {
  assert.equal(wavname(input), expected, input);
}
console.log("ok names");
