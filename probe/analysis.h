// Finding the layout of block-interleaved SPU ADPCM data: which block size
// a file's frames alternate in and among how many channels, how sure the
// evidence makes it, and why no answer can be given when there is none. Reads only through
// `source`, so that every front end (the command line, the web page) runs it unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "reinterleave/reinterleave.h"

namespace weftor::probe {

// How far the answer can be trusted.
//   certain: convert a thousand files on it unheard;
//   likely: clearly ahead, but on thin evidence (a short file, little signal);
//   unsure: a best guess;
//   none: no interleave (see reason).
enum class confidence { none, unsure, likely, certain };

// Why no interleave was found.
enum class reason { none, silence, onechannel, notspuadpcm, tooshort };

// The rule of the verdict (probe/verdict.h) that decided a finding.
enum class rule {
  none,
  // No interleave.
  tooshort,
  notspuadpcm,
  silence,
  nocandidates,
  onechannel,
  // An interleave, and how sure.
  onechannelflags,
  identical,
  alikeonlyhere,
  nogain,
  gainleads,
  flagsname,
  clearlead,
  guess,
  // The flags, where they name another interleave than the winner's.
  flagsproven,
  flagsguess,
  flagsdisagree,
  // Another origin gives the interleave from another offset.
  offsetguess,
  // The blocks alternate among another count of channels than two; or
  // they might, as far as the count can tell.
  morechannels,
  channelguess,
};

struct candidate {
  std::uint64_t interleave = 0;  // bytes of one channel per block
  double score = 0;              // higher is better; comparable within one file
  int channels = 2;              // whose blocks alternate
};

struct finding {
  bool readfailed = false;       // the input could not be read; nothing else is set
  std::uint64_t interleave = 0;  // 0 when none was found, and then `why` says why
  // The byte where the interleaved data starts (0 when none was found):
  // its first block is the first channel's. Whole block pairs of zero
  // bytes before it are not counted in it.
  std::uint64_t offset = 0;
  // The channels whose blocks alternate: block i of channel c lies at
  // (i channels + c) interleave. 1 for one channel only (`why`); said only
  // of an interleave or of one channel.
  int channels = 2;
  confidence sure = confidence::none;
  reason why = reason::none;
  bool identical = false;             // the two channels hold the same frames
  bool spuadpcm = false;              // nearly every frame is a valid SPU ADPCM frame
  std::vector<candidate> candidates;  // best first, at most `top` of them
  rule decided = rule::none;          // the rule that gave `sure` or `why`
};

// The candidates considered: every multiple of 16 from 16 up to half the
// input, and at most this.
inline constexpr std::uint64_t maxinterleave = std::uint64_t{16} << 20;

// Analyses `input`, whose length it takes once, and returns the best
// interleave, among how many channels and where its data starts, with up
// to `top` candidates at that offset. `channels` (1 to maxchannels) gives
// the count instead of finding it: 1 for one channel, whose frames follow
// each other (no interleave). Memory stays fixed (a few MiB) whatever the
// length; a large input is sampled.
finding findinterleave(source& input, std::size_t top, int channels = 0);

// The same for data known to start at byte `offset` (the finding's offset
// whenever it finds an interleave); an offset at or past the end leaves no
// data.
finding findinterleaveat(source& input, std::size_t top, std::uint64_t offset, int channels = 0);

// The words the front ends print: "certain", "likely", "unsure", "none";
// "silence", "one channel", "not spu adpcm", "too short" ("" for none);
// a rule's name as the code spells it ("" for none).
const char* word(confidence c);
const char* word(reason r);
const char* word(rule r);

}  // namespace weftor::probe
