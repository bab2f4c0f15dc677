#include "probe/verdict.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "probe/choose.h"
#include "probe/rank.h"

namespace weftor::probe {
namespace {

// Rankings built by hand: a winner of 64 frames (0x400 bytes) that each
// case shapes, over candidates that show nothing, so that each rule can be
// reached on its own.
constexpr std::uint32_t winnerk = 64;

// A candidate of k frames with these figures.
ranked candidateof(std::uint32_t k, float score, float mean, float se, float t, std::uint32_t count,
                   float similarity, std::uint32_t similar = 256) {
  ranked r;
  r.k = k;
  r.score = score;
  r.mean = mean;
  r.se = se;
  r.t = t;
  r.count = count;
  r.similarity = similarity;
  r.similar = similar;
  return r;
}

// A candidate that gains nothing and pairs nothing alike.
ranked nothing(std::uint32_t k, float score) {
  return candidateof(k, score, -0.01f, 0.05f, -0.5f, 48, 0);
}
// A winner that its block starts prove: a clear mean gain over many.
ranked proven() { return candidateof(winnerk, 1.0f, 0.3f, 0.05f, 6, 48, 0.2f); }
// A winner whose channels are alike, on few block starts.
ranked alike() { return candidateof(winnerk, 1.0f, 0.05f, 0.1f, 0.5f, 4, 0.8f, 1024); }
// A winner that shows no block structure.
ranked flat() { return candidateof(winnerk, 0.1f, 0.01f, 0.05f, -0.5f, 48, 0.05f); }

// `winner`, then 40 candidates of odd sizes (no multiple or divisor of
// it) scoring from `runnerup` down.
ranking rankingof(const ranked& winner, float runnerup = 0.2f) {
  ranking r;
  r.rows.push_back(winner);
  for (std::uint32_t j = 0; j < 40; ++j) {
    r.rows.push_back(nothing(301 + 2 * j, runnerup - 0.01f * static_cast<float>(j)));
  }
  return r;
}

facts plenty() {
  facts f;
  f.frames = 1 << 20;
  f.sounding = f.frames;
  return f;
}

struct verdictcase {
  std::string name;
  ranking r;
  facts in;
  rule decided;
  confidence sure;
  reason why;
  std::uint64_t k;  // frames a block of the answer
};

TEST(Verdict, EachRule) {
  const verdictknobs v;
  std::vector<verdictcase> cases;
  const auto add = [&](std::string name, ranking r, facts in, rule decided, confidence sure,
                       reason why, std::uint64_t k) {
    cases.push_back({std::move(name), std::move(r), in, decided, sure, why, k});
  };
  const auto with = [](facts in, auto change) {
    change(in);
    return in;
  };
  const auto none = confidence::none;

  // No interleave.
  add("three frames", rankingof(proven()), with(plenty(), [](facts& f) { f.frames = 3; }),
      rule::tooshort, none, reason::tooshort, 0);
  add("a tenth invalid frames", rankingof(proven()),
      with(plenty(), [](facts& f) { f.validshare = 0.89; }), rule::notspuadpcm, none,
      reason::notspuadpcm, 0);
  add("one sounding frame", rankingof(proven()), with(plenty(), [](facts& f) { f.sounding = 1; }),
      rule::silence, none, reason::silence, 0);
  add("no candidate measured", ranking{}, plenty(), rule::nocandidates, none, reason::tooshort, 0);
  add("no block structure", rankingof(flat(), 0.05f), plenty(), rule::onechannel, none,
      reason::onechannel, 0);

  // An interleave.
  add("no block structure, but flags", rankingof(flat(), 0.05f),
      with(plenty(), [](facts& f) { f.flagk = 128; }), rule::onechannelflags, confidence::unsure,
      reason::none, 128);
  ranked same = flat();
  same.same = true;
  same.compared = 16;
  add("identical channels", rankingof(same), plenty(), rule::identical, confidence::certain,
      reason::none, winnerk);
  add("alike only at the winner", rankingof(alike()), plenty(), rule::alikeonlyhere,
      confidence::certain, reason::none, winnerk);
  ranked losing = alike();
  losing.mean = -0.01f;
  losing.similarity = 0.3f;
  add("alike a little, no gain", rankingof(losing), plenty(), rule::nogain, confidence::unsure,
      reason::none, winnerk);
  losing.mean = 0;
  add("alike a little, a gain of exactly 0", rankingof(losing), plenty(), rule::nogain,
      confidence::unsure, reason::none, winnerk);
  add("proven, and leading", rankingof(proven()), plenty(), rule::gainleads, confidence::certain,
      reason::none, winnerk);
  add("proven, no lead, flags name it", rankingof(proven(), 1.0f),
      with(plenty(), [](facts& f) { f.flagk = winnerk; }), rule::flagsname, confidence::certain,
      reason::none, winnerk);
  ranked few = proven();
  few.count = 4;
  add("leading on four block starts", rankingof(few), plenty(), rule::clearlead, confidence::likely,
      reason::none, winnerk);
  add("proven, no lead", rankingof(proven(), 1.0f), plenty(), rule::guess, confidence::unsure,
      reason::none, winnerk);
  add("leading, too short to be sure", rankingof(proven()),
      with(plenty(), [](facts& f) { f.frames = 1023; }), rule::guess, confidence::unsure,
      reason::none, winnerk);

  // The flags, naming another interleave.
  // Neither gains enough to contradict the other.
  ranking other = rankingof(proven(), 1.0f);
  other.rows[0].t = 3;
  other.rows[1].mean = 0.3f;
  other.rows[1].t = 3;
  add("a guess, and the flags' candidate proven", other,
      with(plenty(), [&](facts& f) { f.flagk = other.rows[1].k; }), rule::flagsproven,
      confidence::certain, reason::none, other.rows[1].k);
  add("a guess, and flags of no candidate", rankingof(proven(), 1.0f),
      with(plenty(), [](facts& f) { f.flagk = 100; }), rule::flagsguess, confidence::unsure,
      reason::none, 100);
  add("certain, and flags that do not divide it", rankingof(proven()),
      with(plenty(), [](facts& f) { f.flagk = 100; }), rule::flagsdisagree, confidence::unsure,
      reason::none, winnerk);
  add("certain, and flags that divide it", rankingof(proven()),
      with(plenty(), [](facts& f) { f.flagk = winnerk / 4; }), rule::gainleads, confidence::certain,
      reason::none, winnerk);

  for (const verdictcase& c : cases) {
    SCOPED_TRACE(c.name);
    const verdict got = decide(c.r, c.in, v);
    EXPECT_STREQ(word(got.decided), word(c.decided));
    EXPECT_EQ(got.sure, c.sure);
    EXPECT_EQ(got.why, c.why);
    EXPECT_EQ(got.k, c.k);
  }
}

// What stops each way to certain: one change to a case that is certain.
TEST(Verdict, WhatKeepsAnAnswerFromCertain) {
  const verdictknobs v;
  struct blocked {
    std::string name;
    ranking r;
    rule decided;
  };
  std::vector<blocked> cases;
  {
    // A rival, no multiple of the winner, gaining alone by rivalt.
    ranking r = rankingof(proven());
    r.rows[5].t = 4;
    cases.push_back({"a rival gaining 4 standard errors", r, rule::clearlead});
  }
  {
    // A divisor gaining half the winner's mean over enough block starts:
    // the winner may be its multiple.
    ranking r = rankingof(proven());
    ranked divisor = nothing(winnerk / 2, 0.1f);
    divisor.mean = 0.2f;
    r.rows.push_back(divisor);
    cases.push_back({"a divisor gaining half as much", r, rule::clearlead});
  }
  {
    // Identical frames over too few pairs to be sure of.
    ranked same = flat();
    same.same = true;
    same.compared = 15;
    cases.push_back({"identical over 15 pairs", rankingof(same), rule::guess});
  }
  {
    // A neighbour more alike than the winner: a delay, not the interleave.
    ranking r = rankingof(alike());
    ranked near = nothing(winnerk + 1, 0.1f);
    near.similarity = 0.9f;
    r.rows.push_back(near);
    cases.push_back({"a neighbour more alike", r, rule::guess});
  }
  {
    // Few block starts, and a candidate near it gaining more.
    ranking r = rankingof(alike());
    ranked near = nothing(winnerk + 20, 0.1f);
    near.t = 1;
    r.rows.push_back(near);
    cases.push_back({"a delay gaining more nearby", r, rule::guess});
  }
  for (const blocked& c : cases) {
    SCOPED_TRACE(c.name);
    const verdict got = decide(c.r, plenty(), v);
    EXPECT_STREQ(word(got.decided), word(c.decided));
    EXPECT_NE(got.sure, confidence::certain);
  }
}

TEST(Verdict, OneFrameWinnerAndAMoreAlikeMultiple) {
  const verdictknobs v;
  ranked one = proven();
  one.k = 1;
  ranking r;
  r.rows.push_back(one);
  for (std::uint32_t k = 2; k < 40; ++k) r.rows.push_back(nothing(k, 0.2f));
  EXPECT_EQ(decide(r, plenty(), v).decided, rule::gainleads);
  // Its multiples cannot contradict it, but channels far more alike at one
  // of them than its own residuals say it may pair one channel's frames.
  r.rows.back().similarity = 0.5f;
  r.residual = {0.45};
  EXPECT_EQ(decide(r, plenty(), v).decided, rule::gainleads);
  r.residual = {0.1};
  const verdict got = decide(r, plenty(), v);
  EXPECT_TRUE(got.alikemultiple);
  EXPECT_EQ(got.decided, rule::clearlead);
}

struct choosecase {
  std::string name;
  std::vector<ranked> rows;
  std::uint32_t first;  // the winner chosen
};

TEST(Choose, PutsTheWinnerFirst) {
  const verdictknobs v;
  std::vector<choosecase> cases;
  {
    // A multiple that scores ahead, and its divisors of which one gains
    // alone and most.
    ranked multiple = proven();
    multiple.k = 192;
    ranked half = proven();
    half.k = 96;
    half.score = 0.5f;
    half.mean = 0.2f;
    ranked third = proven();
    third.k = 64;
    third.score = 0.4f;
    ranked weak = nothing(32, 0.3f);
    weak.mean = 0.5f;
    weak.se = 1;  // gains on average, but not on its own
    cases.push_back({"the divisor that gains most", {multiple, half, weak, third}, 64});
  }
  {
    ranked same = nothing(100, 0.1f);
    same.same = true;
    cases.push_back({"identical channels", {proven(), nothing(7, 0.5f), same}, 100});
  }
  {
    ranked gains = nothing(50, 0.0f);
    gains.t = 0.6f;
    ranked more = nothing(70, -0.1f);
    more.t = 0.9f;
    cases.push_back({"no structure: the one that gains most alone", {flat(), gains, more}, 70});
  }
  cases.push_back({"no structure, and nothing gains", {flat(), nothing(9, 0.0f)}, winnerk});
  for (const choosecase& c : cases) {
    SCOPED_TRACE(c.name);
    ranking r;
    r.rows = c.rows;
    choose(r, v);
    EXPECT_EQ(r.rows.front().k, c.first);
    // The scores stay best first.
    EXPECT_GE(r.rows[0].score, r.rows[1].score);
    EXPECT_EQ(r.rows.size(), c.rows.size());
  }
}

// Identical channels from a tally, one condition failing at a time.
TEST(Rank, SameFrames) {
  const scoringknobs s;
  tally same;
  same.compared = 100;
  same.equal = 95;
  same.otherequal = 2;
  same.equalblocks = 3;
  same.edges = 20;
  same.equaledges = 18;
  EXPECT_TRUE(sameframes(same, s));
  struct change {
    std::string name;
    tally t;
  };
  std::vector<change> cases;
  const auto with = [&](std::string name, auto edit) {
    tally t = same;
    edit(t);
    cases.push_back({std::move(name), t});
  };
  with("seven pairs compared", [](tally& t) {
    t.compared = t.equal = 7;
    t.otherequal = 0;
  });
  with("under nine tenths equal", [](tally& t) { t.equal = 89; });
  with("the sound repeats one block on", [](tally& t) { t.otherequal = 11; });
  with("equal in two block pairs", [](tally& t) { t.equalblocks = 2; });
  with("the blocks' ends differ: a delay", [](tally& t) { t.equaledges = 17; });
  for (const change& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(sameframes(c.t, s));
  }
}

}  // namespace
}  // namespace weftor::probe
