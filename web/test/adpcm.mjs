// Test audio: speech from espeak-ng, made stereo by sox and encoded here as
// SPU ADPCM, so that the probe has real sound to find the interleave of.
import { spawnSync } from "node:child_process";
import { readFileSync, rmSync, writeFileSync } from "node:fs";

// The predictor of each filter, in 64ths: s = e + (s1 * a + s2 * b) / 64, the
// division truncated toward zero and the history (s1, s2) kept unclamped, as
// the decoder has it (adpcm/adpcm.h); only the samples put out are clamped.
const filters = [
  [0, 0],
  [60, 0],
  [115, -52],
  [98, -55],
  [122, -60],
];
const clamp = (s) => Math.max(-32768, Math.min(32767, s));

// Encodes 28 samples into one 16-byte frame with the filter and shift that
// decode closest to them; `state` holds the decoder's last two samples.
function encodeframe(samples, state, frame) {
  let best = null;
  for (let filter = 0; filter < filters.length; ++filter) {
    const [a, b] = filters[filter];
    for (let shift = 0; shift <= 12; ++shift) {
      let [s1, s2] = state;
      let error = 0;
      const nibbles = new Array(28);
      for (let i = 0; i < 28; ++i) {
        const predicted = Math.trunc((s1 * a + s2 * b) / 64);
        const wanted = samples[i] - predicted;
        const nibble = Math.max(-8, Math.min(7, Math.round((wanted * 2 ** shift) / 4096)));
        const value = ((nibble << 12) >> shift) + predicted;
        error += (clamp(value) - samples[i]) ** 2;
        nibbles[i] = nibble;
        s2 = s1;
        s1 = value;
      }
      if (best === null || error < best.error) best = { error, filter, shift, nibbles, state: [s1, s2] };
    }
  }
  frame[0] = (best.filter << 4) | best.shift;
  frame[1] = 0;
  for (let i = 0; i < 14; ++i) {
    frame[2 + i] = (best.nibbles[2 * i] & 15) | ((best.nibbles[2 * i + 1] & 15) << 4);
  }
  return best.state;
}

function encodechannel(samples) {
  const frames = Math.ceil(samples.length / 28);
  const out = Buffer.alloc(frames * 16);
  let state = [0, 0];
  for (let f = 0; f < frames; ++f) {
    const block = Array.from({ length: 28 }, (_, i) => samples[f * 28 + i] ?? 0);
    state = encodeframe(block, state, out.subarray(f * 16, f * 16 + 16));
  }
  return out;
}

// Interleaves the channels' frames in blocks of `size` bytes, block k of
// channel c at (k N + c) size, the last block group padded with zero frames.
export function interleave(channels, size) {
  const n = channels.length;
  const blocks = Math.ceil(Math.max(...channels.map((channel) => channel.length)) / size);
  const out = Buffer.alloc(blocks * n * size);
  for (let k = 0; k < blocks; ++k) {
    channels.forEach((channel, c) => {
      if (k * size < channel.length) channel.copy(out, (n * k + c) * size, k * size, Math.min(channel.length, (k + 1) * size));
    });
  }
  return out;
}

// A VAGp-style header of 0x30 bytes, as rippers leave before the data:
// magic, version, the data's size and rate (big-endian), a name.
export function vagheader(datalength, rate = 44100) {
  const head = Buffer.alloc(0x30);
  head.write("VAGp", 0, "latin1");
  head.writeUInt32BE(0x20, 4);
  head.writeUInt32BE(datalength, 12);
  head.writeUInt32BE(rate, 16);
  head.write("BGM01", 0x20, "latin1");
  return head;
}

// Speech encoded and interleaved at `size`: `independent`, one sentence per
// channel; `correlated`, the second channel three parts the first sentence
// to one part the second, as stereo that sounds alike in both; `identical`,
// the first sentence in both. `channels` above two (up to four) are
// independent: a sentence each. `prefix` (a function of the data's length,
// giving bytes) comes before the data. False when espeak-ng or sox is
// missing.
export function speechfile(path, size, { kind = "independent", prefix = null, channels = 2 } = {}) {
  const texts = [
    "The quick brown fox jumps over the lazy dog, again and again, until the sun goes down.",
    "Pack my box with five dozen liquor jugs, then carry it all the way home through the rain.",
    "How vexingly quick daft zebras jump over seven wet fences in the cold morning light.",
    "Sphinx of black quartz, judge my vow, and count the ships that sail into the harbour.",
  ];
  if (channels > texts.length) throw new Error(`speech for at most ${texts.length} channels`);
  const voices = [];
  for (const text of texts.slice(0, Math.max(2, channels))) {
    const wav = `${path}.wav`;
    const raw = `${path}.s16`;
    const speak = spawnSync("espeak-ng", ["-w", wav, text]);
    const convert = spawnSync("sox", [wav, "-t", "raw", "-e", "signed", "-b", "16", "-r", "44100", "-c", "1", raw]);
    if (speak.error || convert.error || speak.status !== 0 || convert.status !== 0) return false;
    const bytes = readFileSync(raw);
    rmSync(wav, { force: true });
    rmSync(raw, { force: true });
    voices.push(new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length >> 1));
  }
  const [first, second] = voices;
  const other = {
    independent: second,
    correlated: Int16Array.from(first, (v, n) => Math.trunc((3 * v + (second[n] ?? 0)) / 4)),
    identical: first,
  }[kind];
  const lanes = channels === 1 ? [first] : [first, other, ...voices.slice(2, channels)];
  const data = interleave(lanes.map(encodechannel), size);
  writeFileSync(path, prefix === null ? data : Buffer.concat([prefix(data.length), data]));
  return true;
}
