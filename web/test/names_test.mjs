// The page's names and numbers (web/names.js), without a browser.
import assert from "node:assert/strict";
import {
  bytes, channelwords, datafrom, layoutwords, offsetword, outputname, parseinterleave, parseoffset, prefixnote, wavname,
} from "../names.js";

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

// "Data starts at": any byte from 0, not only multiples of 16, up to what a
// double holds exactly.
const offsets = [
  ["0", 0],
  ["0x0", 0],
  ["0x30", 48],
  ["0X30", 48],
  ["48", 48],
  ["  5 ", 5],
  ["0x31", 49],
  ["0010", 10],
  ["0x100000000", 2 ** 32],
  ["9007199254740991", 9007199254740991],
  ["0x1fffffffffffff", 9007199254740991],
  ["9007199254740992", null],
  ["0x20000000000000", null],
  ["99999999999999999999", null],
  ["-1", null],
  ["+48", null],
  ["48.0", null],
  ["1e3", null],
  ["0x", null],
  ["30h", null],
  ["0x30 0x40", null],
  ["", null],
];
for (const [text, value] of offsets) {
  const parsed = parseoffset(text);
  assert.equal(parsed.value ?? null, value, JSON.stringify(text));
  assert.equal(Boolean(parsed.message), value === null, JSON.stringify(text));
}
// What the page writes back into the field reads as the same offset.
for (const [n, word] of [[0, "0"], [5, "0x5"], [48, "0x30"], [2 ** 40 + 1, "0x10000000001"]]) {
  assert.equal(offsetword(n), word);
  assert.equal(parseoffset(word).value, n, word);
}
assert.equal(datafrom(48), "data from 0x30 (48)");
assert.equal(prefixnote("a.4000.vag", 48), "a.4000.vag holds the data alone, without the 0x30 (48) bytes before it.");

for (const [n, expected] of [[0, "0 bytes"], [1, "1 byte"], [1023, "1023 bytes"], [1536, "1.5 KiB"], [256 * 1024 * 1024, "256 MiB"], [4 * 2 ** 30 + 2 * 2 ** 20, "4.0 GiB"]]) {
  assert.equal(bytes(n), expected);
}
for (const [input, expected] of [["music.raw", "music.wav"], ["music", "music.wav"], ["a.b.vag", "a.b.wav"], [".raw", ".raw.wav"], ["song.wav", "song.wav"], ["track 1.", "track 1.wav"]]) {
  assert.equal(wavname(input), expected, input);
}
// A layout and a channel count as the page says them: two channels as
// weftor-probe says them, the interleave alone.
for (const [channels, interleave, layout] of [
  [2, 0x800, "0x800 (2048)"],
  [4, 0x800, "4 channels, 0x800 (2048)"],
  [8, 0x4000, "8 channels, 0x4000 (16384)"],
]) {
  assert.equal(layoutwords(channels, interleave), layout);
}
for (const [channels, words] of [[1, "one channel"], [2, "two channels"], [3, "3 channels"], [8, "8 channels"]]) {
  assert.equal(channelwords(channels), words);
}

console.log("ok names");

