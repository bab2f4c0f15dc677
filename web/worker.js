// The worker: runs the engine and the probe (weftor.wasm) on the chosen file.
// Reads go through FileReaderSync on slices of the file; the output goes to
// the origin's private file system through a sync access handle, with
// positioned writes, or into memory where that handle is missing or the page
// asks for it (?output=memory).
//
// Convert, Save WAV and Listen work on the file's data from byte `offset`,
// `channels` channels taking turns in its blocks.
//
// Messages in:  {type: "init", memory}, {type: "probe", file},
//               {type: "convert", file, offset, inblocksize, outblocksize, channels, name},
//               {type: "savewav", file, offset, interleave, channels, rate, name},
//               {type: "listen", file, offset, interleave, channels, rate, start, samples, run}.
// Messages out: {type: "ready", storage, heap}, {type: "probe", finding},
//               {type: "listened", samples, rate, offset, interleave, start, run}
//               (samples: one Float32Array per channel),
//               {type: "progress", done, total}, {type: "done", ...},
//               {type: "failed", message}.
import weftormodule from "./weftor.js";

// An output in memory: the output and then the Blob made of it are held at
// once, so it stays well below what a browser tab can hold.
const memorylimit = 1024 * 1024 * 1024;
const memorychunk = 16 * 1024 * 1024;
const progressinterval = 100;  // ms between progress messages

let engine = null;
const reader = new FileReaderSync();
const heap = () => engine.HEAPU8.buffer.byteLength;
let usememory = true;

function post(message, transfer) {
  postMessage(message, transfer ?? []);
}

// Each slice that FileReaderSync reads is a new ArrayBuffer, garbage once
// copied, which V8 frees only when its young generation is next collected;
// in one long engine call that came 400 MiB late (measured for 1 GiB in
// 16 MiB slices). Some short-lived small objects, about 1 MiB, make that
// collection come now: the browser then grew by under 100 MiB, at no cost
// in speed. (Detaching the buffer by transfer(0) made it worse; four times
// as many objects gained little.)
let kept = null;
function nudgecollector() {
  for (let i = 0; i < 65536; ++i) kept = { i };
}

// The input: the file, read in the slices that the platform layer asks for.
function inputof(file, clock) {
  let reported = 0;
  return {
    length: () => file.size,
    read(offset, view) {
      const start = performance.now();
      try {
        const data = reader.readAsArrayBuffer(file.slice(offset, offset + view.length));
        if (data.byteLength !== view.length) return false;  // the file shrank
        view.set(new Uint8Array(data));
        nudgecollector();
        return true;
      } catch {
        return false;  // gone, changed or unreadable
      } finally {
        const now = performance.now();
        clock.read += now - start;
        if (clock.progress && now - reported >= progressinterval) {
          reported = now;
          post({ type: "progress", done: Math.min(offset + view.length, file.size), total: file.size });
        }
      }
    },
    write: () => false,
  };
}

// The output in the private file system, by positioned writes.
async function fileoutput(name) {
  const directory = await navigator.storage.getDirectory();
  const entry = await directory.getFileHandle(name, { create: true });
  const handle = await entry.createSyncAccessHandle();
  handle.truncate(0);
  return {
    write(offset, view) {
      const written = handle.write(view, { at: offset });
      if (written !== view.length) throw new Error(`only ${written} of ${view.length} bytes were written`);
    },
    finish(length) {
      if (handle.getSize() !== length) throw new Error(`the output holds ${handle.getSize()} bytes, not ${length}`);
      handle.flush();
      handle.close();
      return {};
    },
    abandon() {
      handle.close();
    },
  };
}

// The output in memory, in chunks made when first written to; the ones that
// nothing writes to are zero.
function memoryoutput(length) {
  const chunks = [];
  return {
    write(offset, view) {
      for (let done = 0; done < view.length;) {
        const at = offset + done;
        const index = Math.floor(at / memorychunk);
        const within = at - index * memorychunk;
        const size = Math.min(view.length - done, memorychunk - within);
        chunks[index] ??= new Uint8Array(Math.min(memorychunk, length - index * memorychunk));
        chunks[index].set(view.subarray(done, done + size), within);
        done += size;
      }
    },
    finish() {
      const parts = [];
      for (let index = 0; index * memorychunk < length; ++index) {
        parts.push(chunks[index] ?? new Uint8Array(Math.min(memorychunk, length - index * memorychunk)));
      }
      return { blob: new Blob(parts) };
    },
    abandon() {},
  };
}

// The finding: the object that weftor-probe --json prints for the file.
function probe(file, run) {
  engine.weftorio = inputof(file, { read: 0 });
  const finding = JSON.parse(engine.ccall("weftor_probe", "string", ["string"], [file.name]));
  post({ type: "probe", finding, run, heap: heap() });
}

// Ten seconds or so decoded for Listen, as one Float32Array per channel
// (the samples / 32768, exactly), handed over without a copy.
function listen({ file, offset, interleave, channels, rate, start, samples, run }) {
  engine.weftorio = inputof(file, { read: 0 });
  const got = engine._weftor_listen(offset, interleave, channels, start, samples);
  if (got < 0) {
    post({ type: "failed", message: "The input file could not be read (was it changed or removed?)." });
    return;
  }
  const decoded = new Int16Array(engine.HEAPU8.buffer, engine._weftor_listened(), got * channels);
  const lanes = Array.from({ length: channels }, () => new Float32Array(got));
  for (let i = 0; i < got; ++i) {
    for (let c = 0; c < channels; ++c) lanes[c][i] = decoded[i * channels + c] / 32768;
  }
  post({ type: "listened", samples: lanes, rate, offset, interleave, start, run }, lanes.map((c) => c.buffer));
}

async function convert({ file, offset, inblocksize, outblocksize, channels, name }) {
  await writeoutput(file, name, engine._weftor_outputlength(file.size, offset, inblocksize, outblocksize, channels),
                    () => engine._weftor_convert(offset, inblocksize, outblocksize, channels));
}

async function savewav({ file, offset, interleave, channels, rate, name }) {
  await writeoutput(file, name, engine._weftor_wavlength(file.size, offset, interleave, channels),
                    () => engine._weftor_savewav(offset, interleave, channels, rate));
}

// Runs `pass` (the engine's call: 0 done, 1 read failed, 2 write failed)
// into an output of `length` bytes named `name`.
async function writeoutput(file, name, length, pass) {
  const arrived = performance.now();
  if (usememory && length > memorylimit) {
    post({
      type: "failed",
      message:
        "This browser cannot write to its private file system here, so the output is kept in " +
        `memory, which holds at most 1 GiB; this output would be ${length} bytes. ` +
        "Use a browser with the private file system (Chromium, Chrome, Edge), or the weftor program.",
    });
    return;
  }
  let output;
  try {
    output = usememory ? memoryoutput(length) : await fileoutput(name);
  } catch (error) {
    post({ type: "failed", message: `The output could not be made: ${error.message}` });
    return;
  }
  const clock = { read: 0, write: 0, progress: true };
  const io = inputof(file, clock);
  let writeerror = null;
  io.write = (offset, view) => {
    const start = performance.now();
    try {
      output.write(offset, view);
      return true;
    } catch (error) {
      writeerror ??= error;
      return false;
    } finally {
      clock.write += performance.now() - start;
    }
  };
  engine.weftorio = io;
  const start = performance.now();
  const result = pass();
  const total = performance.now() - start;
  if (result !== 0) {
    output.abandon();
    post({
      type: "failed",
      name,
      message:
        result === 1
          ? "The input file could not be read to its end (was it changed or removed?)."
          : `The output could not be written${writeerror ? `: ${writeerror.message}` : "."}`,
    });
    return;
  }
  let made;
  const ended = performance.now();
  try {
    made = output.finish(length);
  } catch (error) {
    output.abandon();
    post({ type: "failed", name, message: `The output could not be written: ${error.message}` });
    return;
  }
  post({
    type: "done",
    name,
    length,
    blob: made.blob,
    heap: heap(),
    // Milliseconds: making the output, the engine's call split into reading,
    // writing and the engine itself, and closing the output.
    time: {
      setup: start - arrived,
      total,
      read: clock.read,
      write: clock.write,
      engine: total - clock.read - clock.write,
      finish: performance.now() - ended,
    },
  });
}

// One message at a time, in order, the first once the engine is loaded: a
// probe never runs beside a conversion.
let queue = weftormodule({ weftorio: null }).then((loaded) => {
  engine = loaded;
});
onmessage = ({ data }) => {
  queue = queue.then(async () => {
    if (data.type === "init") {
      const storage =
        typeof FileSystemFileHandle !== "undefined" &&
        "createSyncAccessHandle" in FileSystemFileHandle.prototype &&
        typeof navigator.storage?.getDirectory === "function";
      usememory = data.memory || !storage;
      post({ type: "ready", storage: !usememory, heap: heap() });
    } else if (data.type === "probe") {
      probe(data.file, data.run);
    } else if (data.type === "convert") {
      await convert(data);
    } else if (data.type === "savewav") {
      await savewav(data);
    } else if (data.type === "listen") {
      listen(data);
    }
  }).catch((error) => post({ type: "failed", message: String(error?.message ?? error) }));
};
