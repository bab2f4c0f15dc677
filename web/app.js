// The page: the file, the probe's answer, the two fields, Convert, Cancel and
// the download. The work runs in worker.js; the output it writes to the
// origin's private file system is removed on the next Convert, on pagehide
// and, for whatever is left over, when the page loads.
import { bytes, commonsizes, hex, outputname, parseinterleave } from "./names.js";

const outputprefix = "weftor-";  // the page's own files in the private file system
const forcememory = new URLSearchParams(location.search).get("output") === "memory";

const $ = (id) => document.getElementById(id);
const fileinput = $("file");
const fields = {
  input: { box: $("ininterleave"), message: $("inmessage") },
  output: { box: $("outinterleave"), message: $("outmessage") },
};
const convertbutton = $("convert");
const cancelbutton = $("cancel");
const progress = $("progress");
const progresstext = $("progresstext");
const download = $("download");

let worker = null;
let ready = null;  // resolves once the worker is loaded
let file = null;
let running = null;  // {name, started} while converting
let finished = null;  // {name, url} of the output offered for download
let probing = 0;  // the probe's run number, so that a stale answer is ignored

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

function validate() {
  const values = {};
  for (const [key, field] of Object.entries(fields)) {
    const parsed = parseinterleave(field.box.value);
    field.message.textContent = parsed.message ?? "";
    field.box.setAttribute("aria-invalid", parsed.message ? "true" : "false");
    values[key] = parsed.value;
  }
  convertbutton.disabled = running !== null || file === null || !values.input || !values.output;
  return values;
}

function showprobe(finding) {
  const box = $("probe");
  box.replaceChildren();
  if (finding.readfailed) {
    box.append(paragraph("The file could not be read.", "error"));
    return;
  }
  if (finding.interleave === 0) {
    box.append(paragraph(`No interleave found: ${finding.reason}.`));
    box.lastChild.id = "probereason";
    fields.input.box.value = "";
    validate();
    return;
  }
  const list = document.createElement("dl");
  const rows = [
    ["Interleave", `${hex(finding.interleave)} (${finding.interleave})`, "probeinterleave"],
    ["Confidence", finding.confidence, "probeconfidence"],
    ["Channels", finding.identical ? "identical" : "different", "probeidentical"],
  ];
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
  file = chosen;
  $("chosen").textContent = `${file.name}: ${bytes(file.size)} (${file.size} bytes)`;
  $("probe").replaceChildren(paragraph("Looking for the interleave…"));
  fields.input.box.value = "";
  validate();
  await ready;
  worker.postMessage({ type: "probe", file, run: ++probing });
}

async function convert() {
  const values = validate();
  if (convertbutton.disabled) return;
  const clicked = performance.now();
  const name = `${outputprefix}${Date.now()}-${Math.random().toString(36).slice(2)}.out`;
  running = { name, started: clicked, outblocksize: values.output, file };
  convertbutton.disabled = true;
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
  worker.postMessage({
    type: "convert",
    file,
    inblocksize: values.input,
    outblocksize: values.output,
    name,
  });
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
    const outname = outputname(run.file.name, run.outblocksize);
    download.href = url;
    download.download = outname;
    download.dataset.heap = data.heap;
    download.dataset.time = JSON.stringify({ ...data.time, ...page });
    $("outname").textContent = `${outname}, ${bytes(data.length)} (${data.length} bytes)`;
    download.hidden = false;
  } else if (data.type === "failed") {
    if (data.name) await removeoutput(data.name);
    if (running !== null) endrun();
    progress.value = 0;
    showfailure(data.message);
  }
}

fileinput.addEventListener("change", () => choose(fileinput.files[0]));
for (const field of Object.values(fields)) field.box.addEventListener("input", validate);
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
