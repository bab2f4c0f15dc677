// How many channels a file's blocks alternate among. Block i of channel c
// of an N-channel layout lies at (i N + c) B, so at each of its block
// starts a channel continues from its own block (N - 1) B earlier, and
// inside a block from the frame before. Each layout weighed is a claim
// about every frame's history; the one whose claims make the decoded sound
// smoothest over the data wins. Two-channel analysis (probe/analysis.cc)
// finds the block grid; N channels at B read as two look like blocks of B
// (whose pairs at the same time are channels side by side) or of (N - 1) B
// (whose block starts are right but a fraction of the true ones), so the
// layouts weighed are those that the two-channel winner names; blocks of
// a few frames, which no two-channel grid holds, are weighed whatever it
// names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "probe/analysis.h"
#include "probe/settings.h"
#include "reinterleave/reinterleave.h"

namespace weftor::probe {

// One layout's case: its channels and block size, and how much smoother
// its histories make the data than the file order's, a frame on average
// (log roughness ratio), with the standard error of that.
struct layoutscore {
  int channels = 2;
  std::uint64_t interleave = 0;
  double score = 0;
  double se = 0;
  std::size_t starts = 0;  // block starts judged
  // Of those, the ones it makes smoother or rougher than the file order
  // by more than `channelknobs::moved`.
  std::size_t smoother = 0, rougher = 0;
};

struct channelcount {
  int channels = 2;
  std::uint64_t interleave = 0;  // the winner's; 0 when no layout was weighed
  // The winner's lead over every other finalist, compared at the same
  // frames, in standard errors of their difference; and two channels of
  // the interleave given's lead over every finalist of another count.
  double z = 0;
  double twoz = 0;
  double overtwo = 0;  // the winner's lead over two channels of the interleave given
  // The winner has a few frames a block among more channels, and its block
  // starts do not mostly gain: a sound's resonance may be all it heard.
  bool resonant = false;
  // The winner is a layout of a few frames a block that the two-channel
  // reading did not name: the sound alone speaks for it.
  bool unnamed = false;
  // The winner's lead over its echo, whose every block start continues
  // its channel's block two back: a sound that repeats itself leads its
  // echo by little, a channel continued leads it at every start.
  double echoz = 0;
  std::vector<layoutscore> layouts;  // every layout weighed, best first
};

// The layouts that two channels of `interleave` bytes may be, in an input
// of `length` bytes, N = 2 to maxchannels: N channels of B = interleave / m
// (m = 1 to 8), of B = interleave / (j N - 1) (whose channel's own block j
// groups back lies an interleave from a block start), and of B = 2 to 4
// interleaves; whole numbers of frames, at least two block groups of them
// in the input.
std::vector<layoutscore> layoutsnamed(std::uint64_t interleave, std::uint64_t length);

// What the count makes of two channels of `interleave` bytes: the layout
// to answer, and the most that the answer may be. Another count wins when
// its layout is smoother than two channels'; it may be certain from a lead
// of `k.certainz` over every other layout and over its echo, likely from
// `k.likelyz` (unsure when resonant); a two-channel answer that does not
// lead every other count by `k.keepz` cannot tell two channels from more,
// and is at most unsure.
struct channelverdict {
  int channels = 2;
  std::uint64_t interleave = 0;
  confidence most = confidence::certain;
  double z = 0;  // the lead behind `most`
};
// With a count `given` (2 or more) that count is the answer: two channels
// stay as the two-channel analysis found them, and for more the best
// layout of that count is as sure as its leads make it (no interleave when
// none was weighed).
channelverdict decidechannels(const channelcount& c, std::uint64_t interleave,
                              const channelknobs& k, int given = 0);

// Weighs the layouts that two channels of `interleave` bytes may be on
// data of `length` bytes whose first `size` are at `start` (those are
// read; the length bounds the layouts named).
// With a count `given` above two, its layouts alone are weighed and
// compared.
void countchannels(const std::byte* start, std::size_t size, std::uint64_t length,
                   std::uint64_t interleave, const channelknobs& k, channelcount& out,
                   int given = 0);

}  // namespace weftor::probe
