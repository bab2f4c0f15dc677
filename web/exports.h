// What the page's worker (web/worker.js) calls in the WebAssembly module:
// the pass and the probe over the file the user chose and the worker's
// output, reached through the platform layer (platform/web.h). Numbers cross
// the JavaScript boundary as doubles, exact up to 2^53, so that files past
// 4 GiB keep their positions.
//
// Convert, Listen and Save WAV work on the file's data from byte `offset`
// (where the probe found it to start, or where the user says it does), as
// weftor-probe --offset does: the bytes before it are neither decoded nor
// written. An offset at or past the end leaves no data.
//
// `channels` (1 to maxchannels) is how many channels take turns in the
// blocks, as weftor-probe --channels takes it: block i of channel c lies at
// byte (i channels + c) interleave. One channel's frames follow each other
// whatever the interleave, as that option has it.
#pragma once

extern "C" {

// Converts the chosen file's data from `offset`, `channels` channels
// interleaved in blocks of `inblocksize` bytes, to blocks of `outblocksize`
// bytes (both positive multiples of 16) into the worker's output, as
// weftor-probe --convert does. Returns 0 when the whole output is written, 1
// when the input could not be read and 2 when the output could not be
// written.
int weftor_convert(double offset, double inblocksize, double outblocksize, int channels);

// Length of the output that weftor_convert writes for an input of
// `inputlength` bytes whose data starts at `offset`: the worker checks it
// against an output kept in memory before it starts.
double weftor_outputlength(double inputlength, double offset, double inblocksize,
                           double outblocksize, int channels);

// Probes the chosen file and returns what it found as the JSON object that
// weftor-probe --json prints for it (report/report.h), with `name` (UTF-8)
// under "file" and the best defaulttop candidates; valid until the next
// call. A read failure is the object of a file that cannot be read.
const char* weftor_probe(const char* name);

// Decodes `samples` samples of each channel of the chosen file's data from
// `offset`, from sample `start` on, `channels` channels at `interleave`, as
// weftor-probe --wav does; returns how many of each channel it decoded
// (fewer at the end of the file), or -1 when the file could not be read.
// They are then at weftor_listened(), a sample of each channel in turn,
// until the next call.
double weftor_listen(double offset, double interleave, int channels, double start,
                     double samples);
const short* weftor_listened();

// Length of the WAV file that weftor_savewav writes for an input of
// `inputlength` bytes whose data starts at `offset`.
double weftor_wavlength(double inputlength, double offset, double interleave, int channels);

// Writes the chosen file's data from `offset`, `channels` channels decoded
// at `interleave`, as a WAV file (RF64 when long; every channel kept) that
// states `rate` into the worker's output. Returns 0, 1 or 2 as
// weftor_convert does.
int weftor_savewav(double offset, double interleave, int channels, double rate);
}
