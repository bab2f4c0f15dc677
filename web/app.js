// The page: the file, the probe's answer, the fields (the two interleaves,
// the channels and where the data starts), Convert, Cancel, the download,
// and Listen: ten seconds decoded in the worker, played through Web Audio
// with all their channels and drawn as one waveform per channel. The work
// runs in worker.js; the output it writes to the origin's private file
// system is removed on the next Convert, on pagehide and, for whatever is
// left over, when the page loads.
import {
  bytes, channelwords, commonsizes, datafrom, hex, layoutwords, offsetword, outputname, parseinterleave, parseoffset,
  prefixnote, wavname,
} from "./names.js";

const outputprefix = "weftor-";  // the page's own files in the private file system
const forcememory = new URLSearchParams(location.search).get("output") === "memory";

const $ = (id) => document.getElementById(id);
const fileinput = $("file");
const channelbox = $("channels");
// Each field's box, its message and how it is read; `check` adds what a
// value needs of the file chosen.
const fields = {
  input: { box: $("ininterleave"), message: $("inmessage"), parse: parseinput },
  output: { box: $("outinterleave"), message: $("outmessage"), parse: parseinterleave },
  offset: { box: $("offset"), message: $("offsetmessage"), parse: parseoffset, check: pastend },
};
const convertbutton = $("convert");
const cancelbutton = $("cancel");
const progress = $("progress");
const progresstext = $("progresstext");
const download = $("download");
const listenbutton = $("listen");
const stopbutton = $("stop");
const savebutton = $("savewav");
const ratebox = $("rate");
const customrate = $("customrate");
const volume = $("volume");
const waveform = $("waveform");

// What Listen plays: this long, from Start at.
const listenseconds = 10;
const minrate = 3000;
const maxrate = 384000;

let worker = null;
let ready = null;  // resolves once the worker is loaded
let file = null;
let running = null;  // {name, started} while converting
let finished = null;  // {name, url} of the output offered for download
let probing = 0;  // the probe's run number, so that a stale answer is ignored
let listening = 0;  // the same for Listen
let audio = null;  // the AudioContext, made on the first Listen (a user's click)
let gain = null;
let playing = null;  // the AudioBufferSourceNode that plays

for (const size of commonsizes) {
  const option = document.createElement("option");
  option.value = hex(size);
  $("sizes").append(option);
}

async function privatefiles() {
  if (typeof navigator.storage?.getDirectory !== "function") return null;
  try {
    return await navigator.storage.getDirectory();
  } catch {
    return null;
  }
}

// Removes an output of the page's; a worker that was just stopped can hold
// the file's lock a little longer, hence the retries.
async function removeoutput(name) {
  const directory = await privatefiles();
  if (directory === null) return;
  for (let attempt = 0; attempt < 50; ++attempt) {
    try {
      await directory.removeEntry(name);
      return;
    } catch (error) {
      if (error.name === "NotFoundError") return;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
}

async function removeleftovers() {
  const directory = await privatefiles();
  if (directory === null) return;
  const names = [];
  for await (const name of directory.keys()) {
    if (name.startsWith(outputprefix)) names.push(name);
  }
  await Promise.all(names.map(removeoutput));
}

function dropfinished() {
  if (finished === null) return null;
  URL.revokeObjectURL(finished.url);
  download.hidden = true;
  download.removeAttribute("href");
  $("outname").textContent = "";
  $("prefixnote").hidden = true;
  $("prefixnote").textContent = "";
  const name = finished.name;
  finished = null;
  return name;
}

function startworker() {
  worker = new Worker(new URL("./worker.js", import.meta.url), { type: "module" });
  ready = new Promise((resolve) => {
    worker.onmessage = ({ data }) => {
      if (data.type === "ready") {
        document.body.dataset.heap = data.heap;
        document.body.dataset.storage = data.storage ? "private files" : "memory";
        resolve(data);
      }
      else onworker(data);
    };
  });
  worker.onerror = (event) => {
    showfailure(`The converter could not start: ${event.message ?? "unknown error"}`);
  };
  worker.postMessage({ type: "init", memory: forcememory });
}

// How many channels take turns in the blocks, from the Channels field.
function channelcount() {
  return Number(channelbox.value);
}

// The input interleave: one channel needs none (its frames follow each
// other at any), so an empty field is no mistake then; 0 stands for none.
function parseinput(text) {
  if (channelcount() === 1 && text.trim() === "") return { value: 0 };
  return parseinterleave(text);
}

// An offset past the file's end leaves no data: surely a slip.
function pastend(offset) {
  if (file === null || offset === 0 || offset < file.size) return null;
  return `The file has only ${file.size} bytes: no data from there.`;
}

// The fields' values, null where a field is wrong (its message then says
// why); the buttons enabled as they allow.
function validate() {
  const values = {};
  for (const [key, field] of Object.entries(fields)) {
    const parsed = field.parse(field.box.value);
    const message = parsed.message ?? field.check?.(parsed.value) ?? "";
    field.message.textContent = message;
    field.box.setAttribute("aria-invalid", message ? "true" : "false");
    values[key] = message ? null : parsed.value;
  }
  // The file's data: where it starts, and its interleave.
  const data = file !== null && values.input !== null && values.offset !== null;
  convertbutton.disabled = running !== null || !data || values.output === null;
  listenbutton.disabled = !data || listenrate() === null;
  savebutton.disabled = running !== null || !data || listenrate() === null;
  return values;
}

// The sample rate chosen, or null (with a message) when the other rate
// written is not a whole number from 3000 to 384000.
function listenrate() {
  const custom = ratebox.value === "custom";
  customrate.hidden = !custom;
  $("customlabel").hidden = !custom;
  const message = $("ratemessage");
  if (!custom) {
    message.textContent = "";
    return Number(ratebox.value);
  }
  const text = customrate.value.trim();
  const value = Number(text);
  const ok = /^[0-9]+$/.test(text) && value >= minrate && value <= maxrate;
  message.textContent = ok ? "" : `A whole number of Hz from ${minrate} to ${maxrate}.`;
  customrate.setAttribute("aria-invalid", ok ? "false" : "true");
  return ok ? value : null;
}

// A Listen button for each of the probe's best three candidates, each at
// its own interleave and channels.
function showcandidates(finding) {
  const box = $("candidates");
  box.replaceChildren();
  if (finding.error !== null || !finding.candidates.length) return;
  box.append(paragraph("The probe's best candidates:"));
  const list = document.createElement("ol");
  for (const { interleave, channels } of finding.candidates) {
    const item = document.createElement("li");
    item.append(layoutwords(channels, interleave));
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = "Listen";
    button.setAttribute("aria-label",
      `Listen at ${hex(interleave)}${channels === 2 ? "" : `, ${channelwords(channels)}`}`);
    button.addEventListener("click", () => {
      fields.input.box.value = hex(interleave);
      channelbox.value = String(channels);
      validate();
      listen();
    });
    item.append(button);
    list.append(item);
  }
  box.append(list);
}

// The probe's finding, the object of weftor-probe --json: a read failure
// has an "error", no interleave an "interleave" of null and a "reason".
function showprobe(finding) {
  showcandidates(finding);
  const box = $("probe");
  box.replaceChildren();
  if (finding.error !== null) {
    box.append(paragraph("The file could not be read.", "error"));
    return;
  }
  if (finding.interleave === null) {
    box.append(paragraph(`No interleave found: ${finding.reason}.`));
    box.lastChild.id = "probereason";
    // As weftor-probe --wav takes such a file: from its first byte, as one
    // channel when it found one.
    fields.input.box.value = "";
    fields.offset.box.value = offsetword(0);
    channelbox.value = String(finding.channels ?? 2);
    validate();
    return;
  }
  const list = document.createElement("dl");
  const rows = [
    ["Interleave", layoutwords(finding.channels, finding.interleave), "probeinterleave"],
    ["Confidence", finding.confidence, "probeconfidence"],
    ["Channels", finding.identical ? "identical" : "different", "probeidentical"],
  ];
  if (finding.offset !== 0) rows.push(["Offset", datafrom(finding.offset), "probeoffset"]);
  for (const [term, value, id] of rows) {
    const dt = document.createElement("dt");
    dt.textContent = term;
    const dd = document.createElement("dd");
    dd.textContent = value;
    dd.id = id;
    list.append(dt, dd);
  }
  box.append(list);
  fields.input.box.value = hex(finding.interleave);
  fields.offset.box.value = offsetword(finding.offset);
  channelbox.value = String(finding.channels);
  validate();
}

function paragraph(text, kind) {
  const p = document.createElement("p");
  p.textContent = text;
  if (kind) p.className = kind;
  return p;
}

function showfailure(message) {
  progresstext.replaceChildren(paragraph(message, "error"));
}

async function choose(chosen) {
  if (!chosen || running !== null) return;
  stop();
  $("candidates").replaceChildren();
  file = chosen;
  $("chosen").textContent = `${file.name}: ${bytes(file.size)} (${file.size} bytes)`;
  $("probe").replaceChildren(paragraph("Looking for the interleave…"));
  fields.input.box.value = "";
  fields.offset.box.value = offsetword(0);
  channelbox.value = "2";
  validate();
  await ready;
  worker.postMessage({ type: "probe", file, run: ++probing });
}

async function convert() {
  const values = validate();
  if (convertbutton.disabled) return;
  const outname = outputname(file.name, values.output);
  const note = values.offset === 0 ? null : prefixnote(outname, values.offset);
  await startrun(outname, note, {
    type: "convert",
    offset: values.offset,
    // One channel comes out as it is at any block size.
    inblocksize: values.input || values.output,
    outblocksize: values.output,
    channels: channelcount(),
  });
}

// Save WAV: the whole file's data decoded at the input interleave, through
// the same private file system (or memory), progress, Cancel and Download as
// Convert.
async function savewav() {
  const values = validate();
  const rate = listenrate();
  if (savebutton.disabled || rate === null) return;
  await startrun(wavname(file.name), null, {
    type: "savewav",
    offset: values.offset,
    interleave: values.input,
    channels: channelcount(),
    rate,
  });
}

// Runs `message` in the worker into an output offered as `outname`, with
// `note` (or nothing) said beside it once done.
async function startrun(outname, note, message) {
  const clicked = performance.now();
  const name = `${outputprefix}${Date.now()}-${Math.random().toString(36).slice(2)}.out`;
  running = { name, started: clicked, outname, note, file };
  convertbutton.disabled = true;
  savebutton.disabled = true;
  cancelbutton.disabled = false;
  fileinput.disabled = true;
  progress.max = file.size || 1;
  progress.value = 0;
  progresstext.textContent = `0 of ${bytes(file.size)}`;
  // The earlier output goes while the new one is made: nothing holds it.
  const earlier = dropfinished();
  if (earlier) removeoutput(earlier);
  await ready;
  running.asked = performance.now() - clicked;
  worker.postMessage({ ...message, file, name });
}

function endrun() {
  running = null;
  cancelbutton.disabled = true;
  fileinput.disabled = false;
  validate();
}

async function cancel() {
  if (running === null) return;
  const { name } = running;
  worker.terminate();
  progresstext.textContent = "Cancelling…";
  await removeoutput(name);
  endrun();
  progress.value = 0;
  progresstext.textContent = "Cancelled; the partial output was removed.";
  startworker();
}

function speed(done, started) {
  const seconds = (performance.now() - started) / 1000;
  return seconds > 0 ? `${bytes(Math.round(done / seconds))}/s` : "";
}

async function onworker(data) {
  if (data.type === "probe") {
    if (data.run === probing) showprobe(data.finding);
  } else if (data.type === "listened") {
    if (data.run === listening) play(data);
  } else if (data.type === "progress" && running !== null) {
    progress.value = data.done;
    progresstext.textContent =
      `${bytes(data.done)} of ${bytes(data.total)}, ${speed(data.done, running.started)}`;
  } else if (data.type === "done" && running !== null) {
    const run = running;
    let url;
    const arrived = performance.now();
    try {
      if (data.blob) {
        url = URL.createObjectURL(data.blob);
      } else {
        const directory = await privatefiles();
        const entry = await directory.getFileHandle(data.name);
        url = URL.createObjectURL(await entry.getFile());
      }
    } catch (error) {
      await removeoutput(data.name);
      endrun();
      showfailure(`The output could not be offered for download: ${error.message}`);
      return;
    }
    const seconds = (performance.now() - run.started) / 1000;
    // Milliseconds of the page's own steps: from the click to asking the
    // worker, and from its answer to offering the output.
    const page = {
      tostart: run.asked,
      offer: performance.now() - arrived,
      clicktolink: performance.now() - run.started,
    };
    finished = { name: data.name, url };
    endrun();
    progress.value = progress.max;
    progresstext.textContent =
      `Done: ${bytes(run.file.size)} in ${seconds.toFixed(2)} s, ${speed(run.file.size, run.started)}.`;
    const outname = run.outname;
    download.href = url;
    download.download = outname;
    download.dataset.heap = data.heap;
    download.dataset.time = JSON.stringify({ ...data.time, ...page });
    $("outname").textContent = `${outname}, ${bytes(data.length)} (${data.length} bytes)`;
    $("prefixnote").textContent = run.note ?? "";
    $("prefixnote").hidden = run.note === null;
    download.hidden = false;
  } else if (data.type === "failed") {
    if (data.name) await removeoutput(data.name);
    if (running !== null) endrun();
    progress.value = 0;
    showfailure(data.message);
  }
}

// Web Audio plays the samples the worker decoded: the page's content policy
// allows no blob media. The context is made on the first click, as browsers
// want, and kept.
async function listen() {
  const values = validate();
  const rate = listenrate();
  if (listenbutton.disabled || rate === null) return;
  if (audio === null) {
    audio = new AudioContext();
    // As many speakers as the device has, so that each channel of a
    // surround file reaches its own.
    const speakers = audio.destination;
    if (speakers.maxChannelCount > speakers.channelCount) speakers.channelCount = speakers.maxChannelCount;
    gain = audio.createGain();
    gain.connect(audio.destination);
    setvolume();
  }
  audio.resume();
  const start = Math.max(0, Number($("startat").value) || 0);
  $("listentext").textContent = "Decoding…";
  await ready;
  worker.postMessage({
    type: "listen",
    file,
    offset: values.offset,
    interleave: values.input,
    channels: channelcount(),
    rate,
    start: Math.floor(start * rate),
    samples: listenseconds * rate,
    run: ++listening,
  });
}

// Every channel plays as a channel of the buffer; the browser mixes them
// down to the speakers there are (by its rules, for 4 and 6 channels; of
// other counts, stereo speakers hear the first two).
function play({ samples: channels, rate, offset, interleave, start }) {
  stop();
  const length = channels[0]?.length ?? 0;
  const seconds = (start / rate).toFixed(2).replace(/\.?0+$/, "");
  const layout = channels.length === 1 ? "one channel" : `${channelwords(channels.length)} at interleave ${hex(interleave)}`;
  const what = `${layout}, ${offset === 0 ? "" : `${datafrom(offset)}, `}${rate} Hz, from ${seconds} s`;
  if (length === 0) {
    $("listentext").textContent = `Nothing to play: the file ends before ${seconds} s.`;
    return;
  }
  const buffer = new AudioBuffer({ numberOfChannels: channels.length, length, sampleRate: rate });
  channels.forEach((samples, i) => buffer.copyToChannel(samples, i));
  // What plays, for the page's tests.
  globalThis.weftorplayed = buffer;
  draw(channels, `${(length / rate).toFixed(1)} s of ${what}`);
  playing = audio.createBufferSource();
  playing.buffer = buffer;
  playing.connect(gain);
  playing.onended = () => {
    if (playing?.buffer === buffer) stop();
  };
  playing.start();
  stopbutton.disabled = false;
  $("listentext").textContent = `Playing ${(length / rate).toFixed(1)} s: ${what}.`;
}

function stop() {
  if (playing !== null) {
    const node = playing;
    playing = null;
    node.onended = null;
    try {
      node.stop();
    } catch {
      // not started
    }
    node.disconnect();
    $("listentext").textContent = "Stopped.";
  }
  stopbutton.disabled = true;
}

// One waveform per channel, stacked, the first on top: for each column the
// lowest and highest sample it covers. A wrong interleave shows as dense
// noise and clicks in every lane, the right one as each channel's own
// sound. The canvas is 200 pixels high for one or two channels, 60 a lane
// for more.
function draw(channels, description) {
  const count = channels.length;
  const lane = count <= 2 ? 200 / count : 60;
  waveform.height = lane * count;
  waveform.dataset.lanes = String(count);
  const context = waveform.getContext("2d");
  const { width, height } = waveform;
  context.clearRect(0, 0, width, height);
  const styles = getComputedStyle(document.body);
  context.fillStyle = "#3a7bd5";
  channels.forEach((samples, c) => {
    const middle = lane * c + lane / 2;
    const perx = samples.length / width;
    for (let x = 0; x < width; ++x) {
      let low = 1;
      let high = -1;
      const end = Math.min(samples.length, Math.ceil((x + 1) * perx));
      for (let i = Math.floor(x * perx); i < end; ++i) {
        if (samples[i] < low) low = samples[i];
        if (samples[i] > high) high = samples[i];
      }
      if (high < low) continue;
      const top = middle - high * (lane / 2 - 2);
      const bottom = middle - low * (lane / 2 - 2);
      context.fillRect(x, top, 1, Math.max(1, bottom - top));
    }
  });
  context.fillStyle = styles.color;
  for (let c = 1; c < count; ++c) context.fillRect(0, lane * c, width, 1);
  const order = count === 1 ? "" : count === 2 ? ": the first channel above, the second below"
    : `: channels 1 to ${count} from top to bottom`;
  waveform.setAttribute("aria-label", `Waveform of ${description}${order}.`);
}

function setvolume() {
  const db = Number(volume.value);
  const text = `${db} dB`;
  volume.setAttribute("aria-valuetext", text);
  $("volumetext").textContent = text;
  if (gain !== null) gain.gain.value = 10 ** (db / 20);
}

fileinput.addEventListener("change", () => choose(fileinput.files[0]));
listenbutton.addEventListener("click", listen);
stopbutton.addEventListener("click", stop);
savebutton.addEventListener("click", savewav);
volume.addEventListener("input", setvolume);
ratebox.addEventListener("change", validate);
customrate.addEventListener("input", validate);
for (const field of Object.values(fields)) field.box.addEventListener("input", validate);
channelbox.addEventListener("change", validate);
convertbutton.addEventListener("click", convert);
cancelbutton.addEventListener("click", cancel);

// A file dropped anywhere on the page.
document.addEventListener("dragover", (event) => {
  event.preventDefault();
  document.body.classList.add("dragging");
});
document.addEventListener("dragleave", () => document.body.classList.remove("dragging"));
document.addEventListener("drop", (event) => {
  event.preventDefault();
  document.body.classList.remove("dragging");
  choose(event.dataTransfer.files[0]);
});

// The page cannot know when a download ends: the output stays until the next
// Convert or until the page goes away.
addEventListener("pagehide", () => {
  const name = dropfinished();
  if (name) removeoutput(name);
});

startworker();
validate();
removeleftovers().finally(() => document.body.setAttribute("data-ready", ""));
