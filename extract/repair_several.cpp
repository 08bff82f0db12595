// The readings of several wrong ends: the ends out of line found, placed together, scored.
#include "extract/repair_several.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "dbfile/layout.h"

namespace kx {
namespace {

// Shapes of more fields are not read this way.
constexpr size_t kMostFields = 64;
// Ends out of line at most (their neighbours are placed besides).
constexpr size_t kMostOutOfLine = 4;
// Pairs of neighbouring ends out of order at most, tried as exchanged.
constexpr size_t kMostDescents = 4;
// Widest span of ends placed together (bytes).
constexpr int32_t kMostSpan = 256;
// Values scored per candidate at most: past it no reading is given.
constexpr int64_t kMostScores = int64_t{1} << 16;
// What a byte of the stored entry that agrees with the place of an end saves of its cost.
constexpr double kAgreeByte = 2.0;
constexpr double kNone = -std::numeric_limits<double>::infinity();

struct Reading {
  Repair repair;  // no ends: the second best of a reading's places, a record of its own
  double score = 0;
};

// The best and second best score of one run of ends placed together.
struct RunScore {
  double best = kNone, second = kNone;
};

// A run of ends i..j placed between lo and hi, the table storing `stored` for them.
struct Run {
  unsigned i, j;
  int32_t lo, hi;
  std::vector<int32_t> stored;
  RunScore score;
  std::vector<int32_t> ends;  // the best places
  bool placed;                // false: no choice of places makes the fields
};

class Several {
 public:
  Several(std::span<const uint8_t> chunk, const RepairCensus& shapes, const CandidateLimits& l)
      : chunk_(chunk), shapes_(shapes), l_(l) {}

  std::optional<SeveralReading> run() {
    for (const size_t count : shapes_.shapes()) {
      const ShapeModel* m = shapes_.model(count);
      if (m == nullptr || count < 2 || count > kMostFields ||
          static_cast<size_t>(kCheadSize) + 2 * count > chunk_.size()) {
        continue;
      }
      with_count(*m, static_cast<unsigned>(count));
      if (spent_ > kMostScores) return std::nullopt;
    }
    return choose();
  }

 private:
  std::span<const uint8_t> value(int32_t from, int32_t to) const {
    return chunk_.subspan(kEndsFrom + static_cast<size_t>(from), static_cast<size_t>(to - from));
  }

  // The readings of a table of k entries: as stored, and with one or two pairs of neighbouring
  // ends that are out of order exchanged first. The last end is where the data ends.
  void with_count(const ShapeModel& m, unsigned k) {
    const bool offset_holds =
        l_.stored_offset < 4000 && item_count(static_cast<uint16_t>(l_.stored_offset)) == k;
    const int32_t offset = offset_holds ? l_.stored_offset : static_cast<int32_t>(3 + 2 * k);
    const int32_t end = l_.data_end >= 0 ? l_.data_end : l_.padded_end;
    if (end < offset) return;
    std::vector<int32_t> v(k);
    for (unsigned i = 0; i < k; ++i) v[i] = i16le(chunk_, kCheadSize + 2 * i);
    const bool last_wrong = v[k - 1] != end;
    v[k - 1] = end;
    Repair base;
    base.offset = static_cast<uint16_t>(offset);
    base.crn = l_.crn_bad;
    base.bdsz = l_.bdsz_bad;
    base.allsz = l_.allsz_bad;
    base.offset_moved = l_.stored_offset - offset;
    last_wrong_ = last_wrong;
    runs_.clear();
    const double cost = kFaultCost * ((offset_holds ? 0 : 1) + (last_wrong ? 1 : 0));
    read(m, v, base, cost);
    const std::vector<unsigned> once = out_of_order(v, offset);
    if (once.size() > kMostDescents) return;
    std::vector<std::vector<int32_t>> seen;
    for (const unsigned s : once) {
      std::vector<int32_t> w = v;
      std::swap(w[s], w[s + 1]);
      Repair r = base;
      r.swapped = s;
      read(m, w, r, cost + kFaultCost);
      for (const unsigned t : out_of_order(w, offset)) {
        std::vector<int32_t> x = w;
        std::swap(x[t], x[t + 1]);
        // Two pairs apart come out alike in either order: one reading.
        if (std::find(seen.begin(), seen.end(), x) != seen.end()) continue;
        seen.push_back(x);
        Repair r2 = r;
        r2.swapped_too = t;
        read(m, x, r2, cost + 2 * kFaultCost);
      }
    }
  }

  // The pairs of neighbouring ends before the last, the first end above the second, both between
  // `offset` and the last end (an end outside is placed, whichever place it took).
  static std::vector<unsigned> out_of_order(const std::vector<int32_t>& v, int32_t offset) {
    std::vector<unsigned> at;
    for (unsigned s = 0; s + 2 < v.size(); ++s) {
      if (v[s] > v[s + 1] && v[s + 1] >= offset && v[s] <= v.back()) at.push_back(s);
    }
    return at;
  }

  // Marks in `out` the ends before the last that some longest run of ends, increasing from
  // `offset` to the last end and each between the two, leaves out; false when more than
  // kMostOutOfLine are.
  bool out_of_line(int32_t offset, const std::vector<int32_t>& v, std::vector<bool>& out) {
    const size_t n = v.size() - 1;
    const int32_t end = v[n];
    // Of each end in line: the longest run up to it and from it on.
    std::vector<unsigned> up(n, 0), on(n, 0);
    for (size_t i = 0; i < n; ++i) {
      if (v[i] < offset || v[i] > end) continue;
      up[i] = 1;
      for (size_t j = 0; j < i; ++j) {
        if (up[j] > 0 && v[j] <= v[i]) up[i] = std::max(up[i], up[j] + 1);
      }
    }
    for (size_t i = n; i-- > 0;) {
      if (up[i] == 0) continue;
      on[i] = 1;
      for (size_t j = i + 1; j < n; ++j) {
        if (on[j] > 0 && v[i] <= v[j]) on[i] = std::max(on[i], on[j] + 1);
      }
    }
    unsigned longest = 0;
    for (size_t i = 0; i < n; ++i) {
      if (up[i] > 0) longest = std::max(longest, up[i] + on[i] - 1);
    }
    // An end lies on every longest run when it is the only one of its place along them.
    std::vector<unsigned> at_place(longest + 1, 0);
    for (size_t i = 0; i < n; ++i) {
      if (up[i] > 0 && up[i] + on[i] - 1 == longest) ++at_place[up[i]];
    }
    size_t outside = 0;
    out.assign(n + 1, false);
    for (size_t i = 0; i < n; ++i) {
      out[i] = up[i] == 0 || up[i] + on[i] - 1 != longest || at_place[up[i]] != 1;
      outside += out[i] ? 1 : 0;
    }
    return outside <= kMostOutOfLine;
  }

  // The readings of ends `v` (the last where the data ends) that place the ends out of line,
  // and those that place one neighbour of theirs besides (a pair exchanged and one of the two hit
  // again leaves the other in line at its neighbour's place); `cost`: what the faults assumed so
  // far cost.
  void read(const ShapeModel& m, const std::vector<int32_t>& v, const Repair& base, double cost) {
    const auto k = static_cast<unsigned>(v.size());
    std::vector<bool> out;
    if (!out_of_line(base.offset, v, out)) return;
    // A last end that was wrong may have been exchanged with the one before.
    if (last_wrong_ && k >= 2) out[k - 2] = true;
    place(m, v, base, cost, out);
    std::vector<bool> more;
    for (unsigned i = 0; i + 1 < k; ++i) {
      if (!out[i]) continue;
      for (const int side : {-1, 1}) {
        const auto n = static_cast<unsigned>(static_cast<int>(i) + side);
        if ((i == 0 && side < 0) || n + 1 >= k || out[n]) continue;
        more = out;
        more[n] = true;
        place(m, v, base, cost, more);
      }
    }
  }

  // The reading that places the ends marked in `placed` together, the others as `v` has them.
  void place(const ShapeModel& m, const std::vector<int32_t>& v, const Repair& base, double cost,
             const std::vector<bool>& placed) {
    const auto k = static_cast<unsigned>(v.size());
    const int32_t offset = base.offset;
    // The fields that keep both ends first: with the most each moved field can score, a reading
    // that cannot come within the margin of the best had so far is neither best nor a rival.
    double score = -cost, most = 0;
    for (unsigned f = 0; f < k; ++f) {
      if ((f + 1 < k && placed[f]) || (f > 0 && placed[f - 1])) {
        most += m.ends[f].highest_ceiling();
      } else {
        score += m.score(f, value(f == 0 ? offset : v[f - 1], v[f]));
      }
    }
    if (score + most < top_ - kMarginSeveral) return;
    std::vector<int32_t> e = v;
    double closest = kNone;
    for (unsigned i = 0; i + 1 < k;) {
      if (!placed[i]) {
        ++i;
        continue;
      }
      unsigned j = i;
      while (j + 2 < k && placed[j + 1]) ++j;
      const int32_t lo = i == 0 ? offset : v[i - 1], hi = v[j + 1];
      RunScore r;
      if (hi < lo || hi - lo > kMostSpan || !placed_run(m, v, i, j, lo, hi, r, e)) return;
      score += r.best;
      closest = std::max(closest, r.second - r.best);
      i = j + 1;
    }
    if (!whole(offset, e)) return;
    Repair r = base;
    for (unsigned i = 0; i + 1 < k; ++i) {
      if (e[i] != v[i]) r.inferred.push_back(i);
    }
    if (last_wrong_) r.inferred.push_back(k - 1);
    for (const int32_t at : e) r.ends.push_back(static_cast<uint16_t>(at));
    top_ = std::max(top_, score);
    readings_.push_back({std::move(r), score});
    if (closest > kNone) readings_.push_back({Repair{}, score + closest});
  }

  bool whole(int32_t offset, const std::vector<int32_t>& ends) const {
    return ends_make_fields(offset, ends, l_.limit);
  }

  // The score of the value of `column` from `from` to `to`; none for a length that no learned
  // value of the column had, which no repair gives a field.
  static double fit(const ShapeModel& m, size_t column, std::span<const uint8_t> value,
                    const ValueFeatures& f) {
    if (!m.ends[column].had_length(value.size())) return kNone;
    return m.score(column, value, f);
  }

  // The length of the longest value the column had, as far as its histogram tells lengths apart
  // (all of them past it).
  static size_t longest(const ShapeModel& m, size_t column) {
    const auto& lengths = m.ends[column].length;
    size_t n = lengths.size();
    while (n > 0 && lengths[n - 1] == 0) --n;
    return n == lengths.size() ? static_cast<size_t>(kMostSpan) : n == 0 ? 0 : n - 1;
  }

  // What placing an end at `p` costs when the table stored `stored`. A byte that agrees counts
  // when it tells places apart: a high byte of 0 is every short record's.
  static double moved(int32_t p, int32_t stored) {
    if (p == stored) return 0;
    const int32_t high = (stored >> 8) & 0xFF;
    const bool agrees = (p & 0xFF) == (stored & 0xFF) || (high != 0 && (p >> 8) == high);
    return (agrees ? kAgreeByte : 0.0) - kFaultCost;
  }

  // place_run(), once for each run of ends the readings of one count share.
  bool placed_run(const ShapeModel& m, const std::vector<int32_t>& v, unsigned i, unsigned j,
                  int32_t lo, int32_t hi, RunScore& out, std::vector<int32_t>& e) {
    const auto stored = v.begin() + i, stored_end = v.begin() + j + 1;
    for (const Run& r : runs_) {
      if (r.i == i && r.j == j && r.lo == lo && r.hi == hi &&
          std::equal(stored, stored_end, r.stored.begin(), r.stored.end())) {
        if (!r.placed) return false;
        out = r.score;
        std::copy(r.ends.begin(), r.ends.end(), e.begin() + i);
        return true;
      }
    }
    Run r{i, j, lo, hi, std::vector<int32_t>(stored, stored_end), {}, {}, false};
    r.placed = place_run(m, v, i, j, lo, hi, r.score, e);
    if (r.placed) r.ends.assign(e.begin() + i, e.begin() + j + 1);
    out = r.score;
    const bool placed = r.placed;
    runs_.push_back(std::move(r));
    return placed;
  }

  // Ends i..j of `v` placed together between lo and hi (fields i to j + 1 move), into `e`: the
  // best and second best sum of the fields' scores and of what the places cost. False when no
  // choice of places gives every field a length its column had, or past the bound on the work.
  bool place_run(const ShapeModel& m, const std::vector<int32_t>& v, unsigned i, unsigned j,
                 int32_t lo, int32_t hi, RunScore& out, std::vector<int32_t>& e) {
    const size_t ends = j - i + 1, width = static_cast<size_t>(hi - lo) + 1;
    spent_ += static_cast<int64_t>(ends * width * (width + 1) / 2 + width);
    if (spent_ > kMostScores) return false;
    // best_[b * width + p]: the best sum of fields i..i + b with end i + b at lo + p; second_
    // the next; from_ where field i + b starts on the best.
    best_.assign(ends * width, kNone);
    second_.assign(ends * width, kNone);
    from_.assign(ends * width, 0);
    ValueFeatures::of_cuts(value(lo, hi), heads_, last_);
    for (size_t p = 0; p < width; ++p) {
      const double s = fit(m, i, value(lo, lo + static_cast<int32_t>(p)), heads_[p]);
      if (s > kNone) best_[p] = s + moved(lo + static_cast<int32_t>(p), v[i]);
    }
    // The fields after the first take no value longer than their columns had.
    size_t reach = 0;
    for (size_t b = 1; b < ends; ++b) reach = std::max(reach, longest(m, i + b));
    for (size_t q = 0; q < width && ends > 1; ++q) {
      const int32_t start = lo + static_cast<int32_t>(q);
      const size_t stop = std::min(width - 1, q + reach);
      bool featured = q == 0;  // the features of the values from here on, made when needed
      for (size_t b = 1; b < ends; ++b) {
        const double a1 = best_[(b - 1) * width + q], a2 = second_[(b - 1) * width + q];
        if (a1 == kNone) continue;
        if (!featured) {
          ValueFeatures::of_cuts(value(start, lo + static_cast<int32_t>(stop)), heads_, tails_);
          featured = true;
        }
        for (size_t p = q; p <= stop; ++p) {
          const int32_t at = lo + static_cast<int32_t>(p);
          const double w = fit(m, i + b, value(start, at), heads_[p - q]);
          if (w == kNone) continue;
          const double c = w + moved(at, v[i + b]);
          const size_t s = b * width + p;
          if (a1 + c > best_[s]) {
            second_[s] = best_[s];
            best_[s] = a1 + c;
            from_[s] = static_cast<uint32_t>(q);
          } else {
            second_[s] = std::max(second_[s], a1 + c);
          }
          second_[s] = std::max(second_[s], a2 + c);
        }
      }
    }
    // The last field of the run, from each place to hi.
    const size_t top = (ends - 1) * width;
    size_t at = 0;
    for (size_t p = 0; p < width; ++p) {
      if (best_[top + p] == kNone) continue;
      const double w = fit(m, j + 1, value(lo + static_cast<int32_t>(p), hi), last_[p]);
      if (w == kNone) continue;
      if (best_[top + p] + w > out.best) {
        out.second = out.best;
        out.best = best_[top + p] + w;
        at = p;
      } else {
        out.second = std::max(out.second, best_[top + p] + w);
      }
      out.second = std::max(out.second, second_[top + p] + w);
    }
    if (out.best == kNone) return false;
    for (size_t b = ends; b-- > 0;) {
      e[i + b] = lo + static_cast<int32_t>(at);
      if (b > 0) at = from_[b * width + at];
    }
    return true;
  }

  // The best reading when it beats every other by kMarginSeveral.
  std::optional<SeveralReading> choose() {
    if (readings_.empty()) return std::nullopt;
    std::sort(readings_.begin(), readings_.end(),
              [](const Reading& a, const Reading& b) { return a.score > b.score; });
    const Reading& best = readings_.front();
    if (best.repair.ends.empty()) return std::nullopt;
    for (size_t i = 1; i < readings_.size(); ++i) {
      const Repair& r = readings_[i].repair;
      if (!r.ends.empty() && r.ends == best.repair.ends && r.offset == best.repair.offset) continue;
      if (best.score - readings_[i].score < kMarginSeveral) return std::nullopt;
      break;
    }
    return SeveralReading{best.repair, best.score};
  }

  std::span<const uint8_t> chunk_;
  const RepairCensus& shapes_;
  const CandidateLimits& l_;
  std::vector<Reading> readings_;
  std::vector<Run> runs_;    // placed so far for the count read
  bool last_wrong_ = false;  // of the count read: the stored last end is not the data's end
  int64_t spent_ = 0;
  double top_ = kNone;  // the best reading's score so far
  std::vector<double> best_, second_;
  std::vector<uint32_t> from_;
  std::vector<ValueFeatures> heads_, tails_, last_;
};

}  // namespace

std::optional<SeveralReading> read_several_faults(std::span<const uint8_t> chunk,
                                                  const RepairCensus& shapes,
                                                  const CandidateLimits& limits) {
  if (chunk.size() < static_cast<size_t>(kCheadSize) + 2) return std::nullopt;
  return Several(chunk, shapes, limits).run();
}

}  // namespace kx
