#include "probe/offset.h"

#include <algorithm>
#include <array>

#include "adpcm/adpcm.h"
#include "probe/frames.h"

namespace weftor::probe {
namespace {

using u64 = std::uint64_t;
constexpr std::size_t fb = adpcm::framebytes;

// The fewest frames that make a stretch of data to judge (4 KiB).
constexpr std::size_t stretchframes = 256;

// A frame that an encoder writes: a valid filter and shift, and flags in
// their three bits. Random bytes pass about one time in 120.
bool plausible(const std::byte* frame) {
  return adpcm::valid(frame) && std::to_integer<unsigned>(frame[1]) <= 7;
}

bool zeros(const std::byte* from, const std::byte* to) {
  return std::all_of(from, to, [](std::byte b) { return b == std::byte{0}; });
}

// The alignment (0 to 15) at which frames are most often plausible over
// [from, to) of `head`.
std::size_t alignment(const std::byte* head, std::size_t from, std::size_t to) {
  std::array<std::size_t, fb> counts{};
  for (std::size_t i = from; i + fb <= to; ++i) counts[i % fb] += plausible(head + i) ? 1 : 0;
  return static_cast<std::size_t>(std::max_element(counts.begin(), counts.end()) - counts.begin());
}

// The share of the frames from `from` (aligned already) to `to` that are
// plausible; 0 for none.
double plausibleshare(const std::byte* head, std::size_t from, std::size_t to) {
  std::size_t frames = 0, plausibles = 0;
  for (std::size_t i = from; i + fb <= to; i += fb) {
    ++frames;
    plausibles += plausible(head + i) ? 1 : 0;
  }
  return frames ? static_cast<double>(plausibles) / static_cast<double>(frames) : 0;
}

}  // namespace

std::size_t headbytes(u64 length, const offsetknobs& k) {
  return static_cast<std::size_t>(std::min<u64>(length, mostprefix + fb + k.votebytes));
}

std::vector<origin> originsof(const std::byte* head, std::size_t size, const offsetknobs& k) {
  const std::vector<origin> plain{{0, 0}};
  // The alignment is voted on past the longest prefix where the head
  // reaches that far with room, else over all of it.
  const std::size_t pastprefix = static_cast<std::size_t>(mostprefix + fb);
  const std::size_t from = size >= pastprefix + stretchframes * fb ? pastprefix : 0;
  const std::size_t a = alignment(head, from, size);
  // The data starts after the last implausible frame within a prefix's
  // reach.
  std::size_t start = a;
  const std::size_t reach = std::min(size, pastprefix);
  for (std::size_t i = a; i + fb <= reach; i += fb) {
    if (!plausible(head + i)) start = i + fb;
  }
  // Judged on the data alone, whatever the prefix's length; a few frames
  // after the last implausible one are no stretch of SPU ADPCM.
  const std::size_t aligned = from + (a + fb - from % fb) % fb;
  std::size_t judged = std::max(start, aligned);
  if (size < judged + stretchframes * fb) judged = aligned;
  if (plausibleshare(head, judged, size) < k.plausibleshare) return plain;
  if (start == 0 && !zeros(head, head + std::min(size, fb))) return plain;

  std::vector<origin> out;
  std::size_t found = 0;
  u64 sounded = 0;  // frames of data after the start, before the sounding
  const auto zero = [&](u64 i) { return zeros(head + i, head + i + fb); };
  const auto add = [&](u64 at, u64 anchor, bool lookalike = false) {
    if (at + fb > size) return;
    if (std::none_of(out.begin(), out.end(), [&](const origin& o) { return o.at == at; })) {
      u64 silence = 0;
      while (anchor >= start + silence + fb && zero(anchor - silence - fb)) silence += fb;
      out.push_back({at, anchor, found, silence, lookalike, sounded, start > 0});
    }
  };
  // Data that may start at byte 0 is measured from there first, as a file
  // without a prefix: zero bytes at its start are as often the data's own
  // (a channel that starts silent) as a prefix's.
  if (start == 0) add(0, 0);
  // Where frames of data follow zero bytes (or the prefix), and where zero
  // bytes next follow them. Silence that an encoder writes is data too.
  bool data = false;
  std::size_t last = start;
  for (std::size_t i = start; i + fb <= size && found < k.soundings; i += fb) {
    const bool here = !zero(i);
    if (here && !data) {
      last = i;
      sounded = 0;
      for (u64 j = start; j < i; j += fb) sounded += zero(j) ? 0 : 1;
      add(i, i);
      for (u64 r = 1; r <= k.before && i >= start + r * fb; ++r) add(i - r * fb, i);
      // Data may start as zero frames right after a prefix.
      if (found == 0 && start < i) add(start, i);
      // Right after what is no SPU ADPCM, a header's last fields can pass
      // for frames.
      if (i == start && start > 0) {
        for (u64 r = 1; r <= k.after && i + (r + 1) * fb <= size; ++r) {
          if (zero(i + r * fb)) break;
          add(i + r * fb, i + r * fb, true);
        }
      }
    } else if (!here && data) {
      add(i, last);
      ++found;
    }
    data = here;
  }
  if (out.empty()) return plain;
  return out;
}

std::optional<u64> offsetat(source& input, const origin& o, u64 interleave, int channels) {
  if (interleave == 0) return o.at;
  // The block of the anchor, counted in the origin's grid.
  u64 at = o.at;
  if (o.anchor >= o.at) {
    at += (o.anchor - o.at) / interleave * interleave;
  } else {
    const u64 back = (o.at - o.anchor + interleave - 1) / interleave * interleave;
    if (back > o.at) return o.at;
    at -= back;
  }
  // Zero bytes are read back a piece at a time: prefixes are short, and a
  // pair of long blocks stops at its first byte that is not zero.
  const u64 pair = static_cast<u64>(channels) * interleave;
  std::array<std::byte, 4096> piece;
  while (at >= pair) {
    for (u64 end = at; end > at - pair;) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<u64>(piece.size(), end - (at - pair)));
      if (!input.read(end - n, piece.data(), n)) return std::nullopt;
      if (!zeros(piece.data(), piece.data() + n)) return at;
      end -= n;
    }
    at -= pair;
  }
  return at;
}

namespace {

// Whether `a` and `b` give one layout.
bool samelayout(const originanswer& a, const originanswer& b) {
  return a.interleave == b.interleave && a.channels == b.channels;
}

// Whether `a` and `b` give one layout in another order of the channels:
// the question that the channels' likeness answers, since paired the wrong
// way it counts against them.
bool reordered(const originanswer& a, const originanswer& b) {
  if (a.interleave == 0 || !samelayout(a, b)) return false;
  const u64 group = static_cast<u64>(a.channels) * a.interleave;
  const u64 apart = (a.offset + group - b.offset % group) % group;
  return apart != 0 && apart % a.interleave == 0;
}

// Whether `a`, from a later origin, answers better than `b`.
bool better(const originanswer& a, const originanswer& b, const offsetknobs& k) {
  // A guess elsewhere does not outweigh no interleave here, unless here the
  // data did not look like SPU ADPCM.
  if (b.sure == confidence::none && a.sure == confidence::unsure) {
    return b.why == reason::notspuadpcm;
  }
  // The likeness pairs two channels only; more are in the order in which
  // their blocks start to sound, which the earlier origin saw first, and
  // another order of them is the same evidence.
  if (a.channels > 2 && reordered(a, b)) return false;
  if (a.sure != b.sure) return a.sure > b.sure;
  // Of two guesses at one interleave, blocks that gain at their starts
  // against blocks that gain nothing: the grid is the former's.
  if (a.sure == confidence::unsure && a.interleave == b.interleave && a.t > 0 && b.t <= 0) {
    return true;
  }
  // With no interleave, a reason other than data unlike SPU ADPCM.
  if (a.sure == confidence::none) {
    return b.why == reason::notspuadpcm && a.why != reason::notspuadpcm;
  }
  if (reordered(a, b)) return a.likeness > b.likeness + k.pairlike;
  return a.z > b.z + k.laterz;
}

}  // namespace

bool settles(const originanswer& a, const offsetknobs& k) {
  return a.decided && !a.identical && a.interleave >= k.parityframes * fb &&
         a.likeness >= k.pairlike && a.t >= k.settlet && a.from.sounded <= k.after;
}

originchoice chooseorigin(const std::vector<originanswer>& answers, const offsetknobs& k) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < answers.size(); ++i) {
    if (better(answers[i], answers[best], k)) best = i;
  }
  const originanswer& b = answers[best];
  originchoice c{best, b.sure};
  if (b.sure <= confidence::unsure) return c;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const originanswer& a = answers[i];
    if (i == best || a.from.sounding != b.from.sounding || !samelayout(a, b) ||
        a.offset == b.offset) {
      continue;
    }
    const bool rival = reordered(a, b)
                           ? a.sure >= confidence::unsure && (b.interleave < k.parityframes * fb ||
                                                              a.likeness > b.likeness - k.pairlike)
                       : i < best && b.from.lookalike ? a.sure >= confidence::unsure
                                                      : a.sure >= b.sure && a.z > b.z - k.tiez;
    if (rival) c.sure = confidence::unsure;
  }
  // Origins likely or certain of another interleave: the evidence
  // disagrees.
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const originanswer& a = answers[i];
    if (i != best && a.sure >= confidence::likely && !samelayout(a, b)) {
      c.sure = confidence::unsure;
    }
  }
  // A whole block of zero bytes before the anchor could be the first
  // channel's own: only channels alike when paired, and not one block
  // apart, tell the order then, and in short blocks they cannot.
  if (b.from.silence >= b.interleave &&
      (b.interleave < k.parityframes * fb || b.likeness < k.orderlike || b.channels > 2)) {
    c.sure = confidence::unsure;
  }
  // The likeness pairs two channels only: of more, nothing tells the order
  // but where the data starts to sound, which a lookalike takes on trust.
  if (b.from.lookalike && b.channels > 2) c.sure = confidence::unsure;
  // Nor where a header's last fields, passing for frames, could be whole
  // blocks of it.
  if (b.from.prefixed && b.channels > 2 && b.interleave <= k.after * fb) {
    c.sure = confidence::unsure;
  }
  // Identical channels stay identical a frame off, and gain nothing at
  // their true block starts: their grid is known only where the data
  // sounds from the origin on.
  if (b.identical && b.from.at != b.from.anchor) c.sure = confidence::unsure;
  // A frame that sounds after a gap within the data says where a block
  // starts, not which block is the data's first: more sounded before it
  // than a header's fields may.
  if (b.from.sounded > k.after) c.sure = confidence::unsure;
  return c;
}

}  // namespace weftor::probe
