// The page's words and numbers: reading the interleave and offset fields,
// naming the output, writing sizes and offsets. No browser objects here, so that node can load it.

// Largest interleave: the largest multiple of 16 in a signed 32-bit size.
export const maxinterleave = 2147483632;

// Largest offset: the largest byte position that a double holds exactly,
// which is how positions reach the engine.
export const maxoffset = Number.MAX_SAFE_INTEGER;

// The sizes the fields offer, 0x10 to 0x8000.
export const commonsizes = Array.from({ length: 12 }, (_, i) => 16 << i);

export function hex(n) {
  return "0x" + n.toString(16);
}

// A field's number: "0x800" as hex, "2048" as decimal, white space around
// it ignored; null for any other word.
function parsenumber(text) {
  const word = text.trim();
  if (/^0x[0-9a-f]+$/i.test(word)) return parseInt(word.slice(2), 16);
  if (/^[0-9]+$/.test(word)) return parseInt(word, 10);
  return null;
}

// Reads an interleave field. Returns {value} or {message}, the message to
// show beside the field.
export function parseinterleave(text) {
  const value = parsenumber(text);
  if (value === null) return { message: "Write a size in bytes, such as 0x800 or 2048." };
  if (value === 0 || value % 16 !== 0 || value > maxinterleave) {
    return { message: "Must be a positive multiple of 16 (0x10), at most 2147483632 (0x7ffffff0)." };
  }
  return { value };
}

// Reads the "Data starts at" field: any byte from 0, as weftor-probe
// --offset takes it. Returns {value} or {message}, as parseinterleave.
export function parseoffset(text) {
  const value = parsenumber(text);
  if (value === null) return { message: "Write a byte offset, such as 0x30 or 48." };
  if (value > maxoffset) return { message: `Must be at most ${maxoffset} (${hex(maxoffset)}).` };
  return { value };
}

// The most channels whose blocks take turns in a file (the engine's maxchannels).
export const maxchannels = 8;

// How many channels, as the page says it: "one channel", "two channels",
// "4 channels".
export function channelwords(channels) {
  return channels === 1 ? "one channel" : channels === 2 ? "two channels" : `${channels} channels`;
}

// A layout as weftor-probe's report says it: the interleave alone for two
// channels, "4 channels, 0x800 (2048)" for any other count.
export function layoutwords(channels, interleave) {
  const size = `${hex(interleave)} (${interleave})`;
  return channels === 2 ? size : `${channels} channels, ${size}`;
}

// What the field shows of an offset: 0 as 0, any other in hex.
export function offsetword(offset) {
  return offset === 0 ? "0" : hex(offset);
}

// An offset as the probe's text report gives it: "data from 0x30 (48)".
export function datafrom(offset) {
  return `data from ${hex(offset)} (${offset})`;
}

// What the page says of a converted file whose data started past byte 0,
// in weftor-probe --convert's words.
export function prefixnote(outname, offset) {
  return `${outname} holds the data alone, without the ${hex(offset)} (${offset}) bytes before it.`;
}

// The download's name: the input's, with the output interleave in hex before
// its extension (music.raw at 0x4000 gives music.4000.raw).
export function outputname(inputname, interleave) {
  const tag = interleave.toString(16);
  const dot = inputname.lastIndexOf(".");
  if (dot <= 0) return `${inputname}.${tag}`;
  return `${inputname.slice(0, dot)}.${tag}${inputname.slice(dot)}`;
}

// The name of a file's WAV: music.raw gives music.wav, music gives
// music.wav, .hidden gives .hidden.wav.
export function wavname(inputname) {
  const dot = inputname.lastIndexOf(".");
  return `${dot <= 0 ? inputname : inputname.slice(0, dot)}.wav`;
}

// A byte count for people: "256 MiB", "1.5 KiB", "100 bytes".
export function bytes(n) {
  const units = ["KiB", "MiB", "GiB", "TiB"];
  if (n < 1024) return `${n} ${n === 1 ? "byte" : "bytes"}`;
  let value = n;
  let unit = "bytes";
  for (const u of units) {
    if (value < 1024) break;
    value /= 1024;
    unit = u;
  }
  const shown = value >= 100 || Number.isInteger(value) ? Math.round(value) : value.toFixed(1);
  return `${shown} ${unit}`;
}
