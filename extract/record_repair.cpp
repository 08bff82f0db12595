// The readings of a damaged candidate, their scores against the learned shapes, and the choice.
#include "extract/record_repair.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "dbfile/layout.h"
#include "extract/repair_several.h"

namespace kx {
namespace {

constexpr size_t kItems = kEndsFrom;
// The best reading must beat every other by this much (nats).
constexpr double kMargin = 3.0;
// The same for a reading with two ends placed (or exchanged).
constexpr double kMarginTwo = 6.0;
// What a byte of the stored entry that agrees with a placed boundary counts for (nats): damage
// often changes one byte of a number and leaves the other.
constexpr double kAgree = 2.0;
// Widest range in which a boundary is placed (positions tried).
constexpr int32_t kMaxRange = 2048;
// Widest range in which two neighbouring boundaries are placed together (every pair of places
// is tried).
constexpr int32_t kMaxPairRange = 320;

// Up to this many places of a boundary are featured one by one; past it the features of every
// cut of the span are made in one pass.
constexpr size_t kFewPlaces = 16;
// A first search passes over the places of a boundary whose ceiling lies this far below the
// score of the place of the highest ceiling: they can be neither the best place nor a rival
// within any margin of it. It takes the score of the second best place for no more than a
// number below every margin, which changes nothing as long as the readings are sorted keeping
// equal ones in the order they came, as std::sort does up to kStableSort of them.
constexpr double kPrune = std::max(kMargin, kMarginTwo) + 0.01;
constexpr size_t kStableSort = 16;

struct Reading {
  Repair repair;
  double score = 0;
};

// The best place of a boundary, and the score of the next best: only those matter against the
// other readings. The places may be offered in any order: of equal scores the lowest place is
// best, as when they are offered in order.
struct Cut {
  double best = -std::numeric_limits<double>::infinity(), second = best;
  int64_t at = -1;  // a place, or two places p and q as p << 32 | q
  void offer(double s, int64_t p) {
    if (s > best || (s == best && p < at)) {
      second = best;
      best = s;
      at = p;
    } else if (s > second) {
      second = s;
    }
  }
};

// The fields of a table that make no field by themselves (a negative or too large length, an end
// past the span): the first kKept of them, and how many there are. A reading that moves some ends
// needs every other field sound.
struct Faults {
  static constexpr size_t kKept = 4;
  std::array<unsigned, kKept> at{};
  size_t count = 0;

  // Every unsound field is among fields a, a + 1, b and b + 1.
  bool within(unsigned a, unsigned b) const {
    if (count > kKept) return false;
    for (size_t i = 0; i < count; ++i) {
      if (at[i] != a && at[i] != a + 1 && at[i] != b && at[i] != b + 1) return false;
    }
    return true;
  }
};

// The fit and log-likelihood of the values scored in one candidate, by shape, column and place:
// a value is featured and scored once however many readings hold it.
class ScoreMemo {
 public:
  struct Scored {
    double fit = 0, ll = 0;
  };

  void next_candidate() {
    if (++stamp_ == 0) {
      for (Slot& s : slots_) s.stamp = 0;
      stamp_ = 1;
    }
  }
  const Scored* find(uint64_t key) const {
    for (size_t i = index(key), probe = 0; probe < kProbes; ++probe, i = (i + 1) % kSlots) {
      const Slot& s = slots_[i];
      if (s.stamp != stamp_) return nullptr;
      if (s.key == key) return &s.scored;
    }
    return nullptr;
  }
  // After find() gave null: kept unless its slots are taken.
  void put(uint64_t key, const Scored& v) {
    for (size_t i = index(key), probe = 0; probe < kProbes; ++probe, i = (i + 1) % kSlots) {
      Slot& s = slots_[i];
      if (s.stamp != stamp_) {
        s = {key, stamp_, v};
        return;
      }
    }
  }

 private:
  static constexpr size_t kSlots = 1024, kProbes = 8;
  struct Slot {
    uint64_t key = 0;
    uint32_t stamp = 0;
    Scored scored;
  };
  static size_t index(uint64_t key) { return (key * 0x9E3779B97F4A7C15ull) >> 54; }

  std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
  uint32_t stamp_ = 0;
};
static_assert(size_t{1} << (64 - 54) == 1024);

}  // namespace

struct RepairScratch::Buffers {
  std::vector<Reading> readings;  // readings[0, used) are this candidate's
  size_t used = 0;
  ScoreMemo memo;
  std::vector<ValueFeatures> heads, tails, row_heads, row_tails;
  std::vector<double> ceilings, firsts, lasts, rows;
  std::vector<size_t> shapes;
  std::vector<std::optional<Cut>> between;  // of the ends two_faults() places pairs in
  // The ends tried, a buffer for each step that keeps some while it calls another.
  std::vector<int32_t> table, table_swapped, placed, faults, faults_swapped, pair, found;
  std::vector<int32_t> swaps, swaps_once, swaps_twice, seen;
};

RepairScratch::RepairScratch() : b_(std::make_unique<Buffers>()) {}
RepairScratch::~RepairScratch() = default;
RepairScratch::RepairScratch(RepairScratch&&) noexcept = default;
RepairScratch& RepairScratch::operator=(RepairScratch&&) noexcept = default;

namespace {

class Search {
 public:
  // `prune`: the first search, which passes over places (kPrune); else every place is scored.
  Search(std::span<const uint8_t> chunk, const RepairCensus& shapes, RepairScratch::Buffers& b,
         bool prune)
      : chunk_(chunk), shapes_(shapes), b_(b), prune_(prune) {
    b_.used = 0;
    b_.memo.next_candidate();
    const CHEAD h = CHEAD::decode(chunk);
    crn_bad_ = h.crn < 15 || h.crn > 1999999;
    bdsz_bad_ = h.bdsz >= 64000;
    allsz_bad_ = h.allsz >= 64000;
    stored_offset_ = h.offset;
    limit_ = chunk.size() > kItems
                 ? static_cast<int32_t>(std::min<size_t>(chunk.size() - kItems, 32767))
                 : 0;
    // The data's end as the header gives it: allsz, else bdsz, when it lies inside the span.
    if (!allsz_bad_ && h.allsz <= limit_) {
      data_end_ = h.allsz;
    } else if (!bdsz_bad_ && h.bdsz <= limit_) {
      data_end_ = h.bdsz;
    }
    // The end of the bytes before the zeros that pad the span.
    size_t last = chunk.size();
    while (last > kCheadSize && chunk[last - 1] == 0) --last;
    padded_end_ = static_cast<int32_t>(std::min<size_t>(last - std::min(last, kItems), 32767));
  }

  // The search left some second best place unscored and cannot tell without: search again
  // without prune.
  bool redo() const { return redo_; }

  std::optional<Repair> run() {
    const unsigned n = stored_offset_ < 4000 ? item_count(stored_offset_) : 0;
    if (n >= 1 && n <= kMaxItems && table_fits(n)) {
      if (const ShapeModel* m = shapes_.model(n)) with_count(*m, n, stored_offset_);
    }
    find_offset();
    if (table_holds_) return choose();
    // No reading with one fault: two wrong ends, or a wrong offset with a wrong end. They make
    // many readings: every place that may matter is scored.
    if (b_.used == 0) {
      prune_ = false;
      two_faults();
    }
    if (std::optional<Repair> r = choose()) return r;
    if (redo_) return std::nullopt;
    // None clearly best: two pairs of neighbouring ends exchanged (two that share an end read
    // as one end wrong), against the readings had so far.
    two_swaps();
    if (std::optional<Repair> r = choose()) return r;
    if (redo_) return std::nullopt;
    // Still none: several ends wrong at once, placed together.
    return several_faults();
  }

 private:
  // The best reading, when it is clearly best and looks like the records of its shape.
  std::optional<Repair> choose() {
    if (b_.used == 0) return std::nullopt;
    // Too many readings for a sort that keeps equal ones in order: the second best places passed
    // over might tell.
    if (pruned_ && b_.used > kStableSort) {
      redo_ = true;
      return std::nullopt;
    }
    const auto readings = b_.readings.begin();
    std::sort(readings, readings + static_cast<std::ptrdiff_t>(b_.used),
              [](const Reading& a, const Reading& b) { return a.score > b.score; });
    const Reading& best = b_.readings.front();
    // Two ends placed leave more readings that fit: the best must stand out further.
    const size_t faults = best.repair.inferred.size() + (best.repair.swapped ? 1 : 0) +
                          (best.repair.swapped_too ? 1 : 0);
    const double margin = faults >= 2 ? kMarginTwo : kMargin;
    for (size_t i = 1; i < b_.used; ++i) {
      const Reading& other = b_.readings[i];
      // A reading without ends stands for another place of a boundary: a record of its own.
      if (!other.repair.ends.empty() && other.repair.ends == best.repair.ends &&
          other.repair.offset == best.repair.offset) {
        continue;
      }
      if (best.score - other.score < margin) return std::nullopt;
      break;
    }
    const ShapeModel* m = shapes_.model(best.repair.ends.size());
    if (m == nullptr || !accepted(*m, best.repair)) return std::nullopt;
    return best.repair;
  }

  // Last of all: several ends wrong at once, placed together (extract/repair_several.h). The
  // reading must stand out from every reading had so far as well, each taken as if it assumed
  // one fault only.
  std::optional<Repair> several_faults() {
    const std::optional<SeveralReading> s = read_several_faults(
        chunk_, shapes_,
        {crn_bad_, bdsz_bad_, allsz_bad_, stored_offset_, limit_, data_end_, padded_end_});
    if (!s) return std::nullopt;
    for (size_t i = 0; i < b_.used; ++i) {
      const Reading& r = b_.readings[i];
      if (!r.repair.ends.empty() && r.repair.ends == s->repair.ends &&
          r.repair.offset == s->repair.offset) {
        continue;
      }
      if (s->score - (r.score - kFaultCost) < kMarginSeveral) return std::nullopt;
    }
    const ShapeModel* m = shapes_.model(s->repair.ends.size());
    if (m == nullptr || !accepted(*m, s->repair)) return std::nullopt;
    return s->repair;
  }

  bool table_fits(unsigned n) const { return kCheadSize + 2 * n <= chunk_.size(); }

  int32_t entry(unsigned i) const {  // end position i (1-based)
    return i16le(chunk_, kCheadSize + 2 * (i - 1));
  }

  // The stored table of n entries into `ends`.
  void read_table(unsigned n, std::vector<int32_t>& ends) const {
    ends.resize(n);
    for (unsigned i = 0; i < n; ++i) ends[i] = entry(i + 1);
  }

  std::span<const uint8_t> value(int32_t from, int32_t to) const {
    return chunk_.subspan(kItems + static_cast<size_t>(from), static_cast<size_t>(to - from));
  }

  // The ends make a record: each field inside the span, no length negative or too large, the
  // line within its limit, some field with data, and the last end where the data ends.
  bool whole(int32_t offset, std::span<const int32_t> ends) const {
    return ends_make_fields(offset, ends, limit_) && ends_at_data(ends.back());
  }

  Faults faults(int32_t offset, std::span<const int32_t> ends) const {
    Faults f;
    int32_t from = offset;
    for (size_t i = 0; i < ends.size(); ++i) {
      const int32_t len = ends[i] - from;
      if (len < 0 || len > kMaxFieldLength || ends[i] > limit_) {
        if (f.count < Faults::kKept) f.at[f.count] = static_cast<unsigned>(i);
        ++f.count;
      }
      from = ends[i];
    }
    return f;
  }

  bool ends_at_data(int32_t end) const {
    return data_end_ >= 0 ? end == data_end_ : end == padded_end_;
  }

  // A new reading of this candidate, scored `score`, with nothing repaired yet (no ends: it
  // stands for another place of a boundary).
  Repair& reading(double score) {
    if (b_.used == b_.readings.size()) b_.readings.emplace_back();
    Reading& slot = b_.readings[b_.used++];
    slot.score = score;
    Repair& r = slot.repair;
    r.offset = 0;
    r.ends.clear();
    r.crn = r.bdsz = r.allsz = false;
    r.offset_moved = 0;
    r.inferred.clear();
    r.swapped.reset();
    r.swapped_too.reset();
    r.cut = false;
    return r;
  }
  // A new reading of the fields from `offset` to `ends`, the header as found.
  Repair& reading(double score, int32_t offset, std::span<const int32_t> ends) {
    Repair& r = reading(score);
    r.offset = static_cast<uint16_t>(offset);
    for (int32_t e : ends) r.ends.push_back(static_cast<uint16_t>(e));
    r.crn = crn_bad_;
    r.bdsz = bdsz_bad_;
    r.allsz = allsz_bad_;
    r.offset_moved = static_cast<int>(stored_offset_) - offset;
    return r;
  }

  // How well value(from, to) fits column `col` of `m`: its coarse fit and its fine
  // log-likelihood (ShapeModel::score is their sum), each made once a candidate.
  ScoreMemo::Scored scored(const ShapeModel& m, size_t col, int32_t from, int32_t to) {
    const uint64_t key = uint64_t{m.ends.size()} << 48 | uint64_t{col} << 32 |
                         static_cast<uint64_t>(from) << 16 | static_cast<uint64_t>(to);
    if (const ScoreMemo::Scored* s = b_.memo.find(key)) return *s;
    const std::span<const uint8_t> v = value(from, to);
    const ScoreMemo::Scored s{m.profile->fit(col, v), m.ends[col].log_likelihood(v)};
    b_.memo.put(key, s);
    return s;
  }
  double field_score(const ShapeModel& m, size_t col, int32_t from, int32_t to) {
    const ScoreMemo::Scored s = scored(m, col, from, to);
    return s.fit + s.ll;
  }
  // The same for a value of one place among many, its features `f` given: not kept.
  double value_score(const ShapeModel& m, size_t col, int32_t from, int32_t to,
                     const ValueFeatures& f) const {
    return m.score(col, value(from, to), f);
  }

  double score(const ShapeModel& m, int32_t offset, std::span<const int32_t> ends) {
    double s = 0;
    int32_t from = offset;
    for (size_t i = 0; i < ends.size(); ++i) {
      s += field_score(m, i, from, ends[i]);
      from = ends[i];
    }
    return s;
  }

  // The readings of a table of n entries with the fields from `offset` on.
  void with_count(const ShapeModel& m, unsigned n, int32_t offset) {
    std::vector<int32_t>& ends = b_.table;
    read_table(n, ends);
    if (whole(offset, ends)) {
      table_holds_ |= offset == stored_offset_;
      // The table holds: only the header can be wrong (else the scan took the record).
      if (crn_bad_ || bdsz_bad_ || allsz_bad_ || offset != stored_offset_) {
        reading(score(m, offset, ends), offset, ends);
      }
      return;
    }
    // Two neighbouring ends exchanged.
    std::vector<int32_t>& e = b_.table_swapped;
    for (unsigned k = 0; k + 1 < n; ++k) {
      if (ends[k] <= ends[k + 1]) continue;
      e.assign(ends.begin(), ends.end());
      std::swap(e[k], e[k + 1]);
      if (!whole(offset, e)) continue;
      reading(score(m, offset, e), offset, e).swapped = k;
    }
    // One end wrong: placed between its neighbours.
    const Faults bad = faults(offset, ends);
    for (unsigned k = 0; k < n; ++k) place(m, offset, ends, bad, k);
  }

  // A byte of the stored entry that agrees with a place other than the stored one.
  static double agree(int32_t p, int32_t stored) {
    return p != stored && ((p & 0xFF) == (stored & 0xFF) || (p >> 8) == ((stored >> 8) & 0xFF))
               ? kAgree
               : 0.0;
  }

  // The readings with two faults: at the offset of each learned shape's count, the last end
  // where the data ends and one end placed (with the offset moved), or two ends placed.
  void two_faults() {
    shapes_.shapes(b_.shapes);
    for (const size_t count : b_.shapes) {
      const auto k = static_cast<unsigned>(count);
      const ShapeModel* m = shapes_.model(count);
      if (m == nullptr || k > kMaxItems || !table_fits(k)) continue;
      const auto offset = static_cast<int32_t>(3 + 2 * k);
      if (offset != stored_offset_) with_count(*m, k, offset);
      if (k < 2) continue;
      std::vector<int32_t>& ends = b_.faults;
      read_table(k, ends);
      const int32_t end = data_end_ >= 0 ? data_end_ : padded_end_;
      const bool last_wrong = ends[k - 1] != end;
      ends[k - 1] = end;
      const Faults bad = faults(offset, ends);
      if (last_wrong) {
        for (unsigned i = 0; i + 1 < k; ++i) place(*m, offset, ends, bad, i, true);
      }
      // Two neighbouring ends exchanged, and the last or one other end wrong.
      std::vector<int32_t>& e = b_.faults_swapped;
      for (unsigned s = 0; s + 1 < k; ++s) {
        if (ends[s] <= ends[s + 1]) continue;
        e.assign(ends.begin(), ends.end());
        std::swap(e[s], e[s + 1]);
        if (last_wrong && whole(offset, e)) {
          Repair& r = reading(score(*m, offset, e), offset, e);
          r.swapped = s;
          r.inferred.push_back(k - 1);
        }
        const Faults bad_swapped = faults(offset, e);
        for (unsigned i = 0; i + 1 < k; ++i) {
          if (i != s && i != s + 1) place(*m, offset, e, bad_swapped, i, last_wrong, s);
        }
      }
      // The place of each boundary between its neighbours serves every pair it is in.
      b_.between.assign(k, std::nullopt);
      for (unsigned a = 0; a + 1 < k - 1; ++a) {
        for (unsigned b = a + 1; b + 1 < k; ++b) place_two(*m, offset, ends, bad, a, b, last_wrong);
      }
    }
  }

  // The readings of two exchanged pairs, at the offset of each learned shape's count: a pair
  // out of order exchanged, then one out of order after that (the second pair may share an end
  // with the first), the table whole once both are.
  void two_swaps() {
    shapes_.shapes(b_.shapes);
    for (const size_t count : b_.shapes) {
      const auto k = static_cast<unsigned>(count);
      const ShapeModel* m = shapes_.model(count);
      if (m == nullptr || k < 3 || k > kMaxItems || !table_fits(k)) continue;
      const auto offset = static_cast<int32_t>(3 + 2 * k);
      std::vector<int32_t>& ends = b_.swaps;
      std::vector<int32_t>& once = b_.swaps_once;
      std::vector<int32_t>& e = b_.swaps_twice;
      read_table(k, ends);
      std::vector<int32_t>& seen = b_.seen;  // the readings had, k ends each
      seen.clear();
      for (unsigned s = 0; s + 1 < k; ++s) {
        if (ends[s] <= ends[s + 1]) continue;
        once.assign(ends.begin(), ends.end());
        std::swap(once[s], once[s + 1]);
        for (unsigned t = 0; t + 1 < k; ++t) {
          if (t == s || once[t] <= once[t + 1]) continue;
          e.assign(once.begin(), once.end());
          std::swap(e[t], e[t + 1]);
          // Two disjoint pairs come out alike in either order: one reading.
          if (!whole(offset, e) || had(seen, e)) continue;
          seen.insert(seen.end(), e.begin(), e.end());
          Repair& r = reading(score(*m, offset, e), offset, e);
          r.swapped = s;
          r.swapped_too = t;
        }
      }
    }
  }

  static bool had(const std::vector<int32_t>& seen, const std::vector<int32_t>& e) {
    for (size_t at = 0; at < seen.size(); at += e.size()) {
      if (std::equal(e.begin(), e.end(), seen.begin() + static_cast<std::ptrdiff_t>(at))) {
        return true;
      }
    }
    return false;
  }

  // The best and second best of the places from `first` to `last` as `score(p, cuts)` gives
  // them, `cuts` telling it to read the features of place p at p - lo in b_.heads and b_.tails:
  // those of every cut of value(lo, hi), made in one pass when many places are to be scored.
  // Every place is scored, taken in order, unless this is the first search (prune_): then the
  // place of the highest ceiling (`ceiling(p)`, never below score(p)) is scored first, and a
  // place whose ceiling lies kPrune below that score is passed over.
  template <class Ceiling, class Score>
  Cut best_place(int32_t lo, int32_t hi, int32_t first, int32_t last, Ceiling&& ceiling,
                 Score&& score) {
    Cut c;
    if (last < first) return c;
    if (!prune_) {
      ValueFeatures::of_cuts(value(lo, hi), b_.heads, b_.tails);
      for (int32_t p = first; p <= last; ++p) c.offer(score(p, true), p);
      return c;
    }
    std::vector<double>& top = b_.ceilings;
    top.resize(static_cast<size_t>(last - first) + 1);
    size_t highest = 0;
    for (size_t i = 0; i < top.size(); ++i) {
      top[i] = ceiling(first + static_cast<int32_t>(i));
      if (top[i] > top[highest]) highest = i;
    }
    const double floor = score(first + static_cast<int32_t>(highest), false) - kPrune;
    size_t left = 0;
    double below = -std::numeric_limits<double>::infinity();  // the highest ceiling passed over
    for (double t : top) {
      if (t >= floor) {
        ++left;
      } else {
        below = std::max(below, t);
      }
    }
    const bool cuts = left > kFewPlaces;
    if (cuts) ValueFeatures::of_cuts(value(lo, hi), b_.heads, b_.tails);
    for (size_t i = 0; i < top.size(); ++i) {
      const int32_t p = first + static_cast<int32_t>(i);
      if (top[i] >= floor) c.offer(score(p, cuts), p);
    }
    if (below > -std::numeric_limits<double>::infinity()) {
      pruned_ = true;
      // There was a second best place: a score below every margin, and never below what it
      // passed over, stands for it (the readings of several faults weigh every reading had).
      c.second = std::max(c.second, below);
    }
    return c;
  }

  // The best and second best place of boundary k between lo and hi, as fields k and k + 1 (which
  // ends at hi) score.
  Cut cut_between(const ShapeModel& m, unsigned k, int32_t lo, int32_t hi, int32_t stored) {
    const ColumnEnds &before = m.ends[k], &after = m.ends[k + 1];
    return best_place(
        lo, hi, lo, hi,
        [&](int32_t p) {
          return before.ceiling(static_cast<size_t>(p - lo)) +
                 after.ceiling(static_cast<size_t>(hi - p)) + agree(p, stored);
        },
        [&](int32_t p, bool cuts) {
          const size_t at = static_cast<size_t>(p - lo);
          return cuts ? value_score(m, k, lo, p, b_.heads[at]) +
                            value_score(m, k + 1, p, hi, b_.tails[at]) + agree(p, stored)
                      : field_score(m, k, lo, p) + field_score(m, k + 1, p, hi) + agree(p, stored);
        });
  }

  // Boundaries a and a + 1 placed together between lo and hi, where field a + 2 ends: the best
  // and second best of every pair of places p <= q (as p << 32 | q). The scores of field a ending
  // at p and of field a + 2 starting at q serve every pair; field a + 1's is bounded by the
  // ceiling of its length. The rows of places p are taken highest ceiling first, and in a row the
  // pairs, until the ceilings left fall short of the second best had: a pair not scored can be
  // neither.
  Cut best_pair(const ShapeModel& m, unsigned a, int32_t lo, int32_t hi, int32_t stored_a,
                int32_t stored_b) {
    const unsigned b = a + 1;
    const ColumnEnds& middle = m.ends[b];
    ValueFeatures::of_cuts(value(lo, hi), b_.heads, b_.tails);
    std::vector<double>& firsts = b_.firsts;
    std::vector<double>& lasts = b_.lasts;
    std::vector<double>& rows = b_.rows;
    const size_t n = static_cast<size_t>(hi - lo) + 1;
    firsts.resize(n);
    lasts.resize(n);
    rows.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const int32_t p = lo + static_cast<int32_t>(i);
      firsts[i] = value_score(m, a, lo, p, b_.heads[i]) + agree(p, stored_a);
      lasts[i] = value_score(m, b + 1, p, hi, b_.tails[i]);
    }
    // The ceiling of pair (p, q): the score with field a + 1's ceiling in place of its own.
    const auto ceiling = [&](size_t i, size_t j) {
      return firsts[i] + middle.ceiling(j - i) + lasts[j] +
             agree(lo + static_cast<int32_t>(j), stored_b);
    };
    for (size_t i = 0; i < n; ++i) {
      double most = -std::numeric_limits<double>::infinity();
      for (size_t j = i; j < n; ++j) most = std::max(most, ceiling(i, j));
      rows[i] = most;
    }
    Cut c;
    std::vector<double>& top = b_.ceilings;
    for (size_t i; (i = highest(rows)) < n && rows[i] >= c.second;) {
      rows[i] = std::numeric_limits<double>::quiet_NaN();
      const int32_t p = lo + static_cast<int32_t>(i);
      top.resize(n - i);
      for (size_t j = i; j < n; ++j) top[j - i] = ceiling(i, j);
      const auto offer = [&](size_t at, bool cuts) {
        const int32_t q = p + static_cast<int32_t>(at);
        const double middle_score =
            cuts ? value_score(m, b, p, q, b_.row_heads[at]) : m.score(b, value(p, q));
        c.offer(firsts[i] + middle_score + lasts[i + at] + agree(q, stored_b),
                int64_t{p} << 32 | q);
      };
      if (!offer_highest(c, top, offer)) {
        ValueFeatures::of_cuts(value(p, hi), b_.row_heads, b_.row_tails);
        for (size_t at = 0; at < top.size(); ++at) {
          if (top[at] >= c.second) offer(at, true);
        }
      }
    }
    return c;
  }

  // Offers the places `at` of `top` (their ceilings) as offer(at, false), highest ceiling first,
  // while the highest left reaches c.second; each offered is set to NaN. False when kFewPlaces
  // were offered and some are left.
  template <class Offer>
  static bool offer_highest(const Cut& c, std::vector<double>& top, Offer&& offer) {
    for (size_t offered = 0;; ++offered) {
      const size_t at = highest(top);
      if (at == top.size() || top[at] < c.second) return true;
      if (offered == kFewPlaces) return false;
      offer(at, false);
      top[at] = std::numeric_limits<double>::quiet_NaN();
    }
  }
  // The first of the highest values of `top` that are not NaN; top.size() when all are.
  static size_t highest(const std::vector<double>& top) {
    size_t at = top.size();
    double most = -std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < top.size(); ++i) {
      if (top[i] > most) {
        most = top[i];
        at = i;
      }
    }
    return at;
  }

  // cut_between() for boundary k of the ends place_two() is given (from the end before it, or
  // the offset, to the end after it), once for those ends (b_.between).
  Cut between(const ShapeModel& m, unsigned k, int32_t lo, int32_t hi, int32_t stored) {
    std::optional<Cut>& c = b_.between[k];
    if (!c) c = cut_between(m, k, lo, hi, stored);
    return *c;
  }

  // Boundaries a < b (neither the last) placed together, the other ends as `ends` gives them
  // (`bad`: its unsound fields).
  void place_two(const ShapeModel& m, int32_t offset, std::span<const int32_t> ends,
                 const Faults& bad, unsigned a, unsigned b, bool last_wrong) {
    if (!bad.within(a, b)) return;
    const unsigned n = static_cast<unsigned>(ends.size());
    const int32_t lo = a == 0 ? offset : ends[a - 1];
    std::vector<int32_t>& e = b_.pair;
    e.assign(ends.begin(), ends.end());
    e[a] = lo;
    e[b] = b == a + 1 ? lo : e[b - 1];
    if (e[b] > ends[b + 1] || !whole(offset, e)) return;
    double fixed = 0;
    for (unsigned i = 0; i < n; ++i) {
      if (i == a || i == a + 1 || i == b || i == b + 1) continue;
      fixed += field_score(m, i, i == 0 ? offset : ends[i - 1], ends[i]);
    }
    const int32_t stored_a = entry(a + 1), stored_b = entry(b + 1);
    Cut c;
    if (b == a + 1) {
      // Three fields move: every pair of places from lo to the end after b.
      const int32_t hi = ends[b + 1];
      if (hi - lo > kMaxPairRange) return;
      c = best_pair(m, a, lo, hi, stored_a, stored_b);
      if (c.at < 0) return;
      e[a] = static_cast<int32_t>(c.at >> 32);
      e[b] = static_cast<int32_t>(c.at & 0xffffffff);
    } else {
      const int32_t hi_a = ends[a + 1], lo_b = ends[b - 1], hi_b = ends[b + 1];
      if (hi_a - lo > kMaxRange || hi_b - lo_b > kMaxRange) return;
      const Cut ca = between(m, a, lo, hi_a, stored_a);
      const Cut cb = between(m, b, lo_b, hi_b, stored_b);
      if (ca.at < 0 || cb.at < 0) return;
      c.best = ca.best + cb.best;
      c.second = std::max(ca.best + cb.second, ca.second + cb.best);
      e[a] = static_cast<int32_t>(ca.at);
      e[b] = static_cast<int32_t>(cb.at);
    }
    if (!whole(offset, e)) return;
    Repair& r = reading(fixed + c.best, offset, e);
    // An end the search put back where it was stored was not wrong; two neighbours that took
    // each other's places were exchanged.
    if (b == a + 1 && e[a] == stored_b && e[b] == stored_a) {
      r.swapped = a;
    } else {
      if (e[a] != stored_a) r.inferred.push_back(a);
      if (e[b] != stored_b) r.inferred.push_back(b);
    }
    if (last_wrong) r.inferred.push_back(n - 1);
    if (c.second > -std::numeric_limits<double>::infinity()) reading(fixed + c.second);
  }

  // End k of `ends` placed (`bad`: the unsound fields of `ends`). `last_placed`: the last end of
  // `ends` was placed where the data ends; `swapped`: the ends of fields *swapped and the next
  // were exchanged.
  void place(const ShapeModel& m, int32_t offset, std::span<const int32_t> ends, const Faults& bad,
             unsigned k, bool last_placed = false, std::optional<size_t> swapped = std::nullopt) {
    // Only fields k and k + 1 change: the others must be sound as they are.
    if (!bad.within(k, k)) return;
    const unsigned n = static_cast<unsigned>(ends.size());
    const int32_t lo = k == 0 ? offset : ends[k - 1];
    const bool last = k + 1 == n;
    // The last end: where the data ends, or up to the span's end when the header does not say.
    int32_t hi = last ? (data_end_ >= 0 ? data_end_ : limit_) : ends[k + 1];
    if (hi < lo) return;
    // The other ends must make a record with any value of this one in [lo, hi].
    std::vector<int32_t>& e = b_.placed;
    e.assign(ends.begin(), ends.end());
    e[k] = last ? (data_end_ >= 0 ? data_end_ : padded_end_) : lo;
    if (!whole(offset, e)) return;
    // Without a size in the header the last field takes every byte before the padding: nothing
    // of the span is left over but zeros.
    const int32_t first = !last ? lo : data_end_ >= 0 ? hi : std::max(lo, padded_end_);
    if (hi - first > kMaxRange) return;
    // There the last field may end anywhere in the span, up to the longest field.
    const int32_t past = last && data_end_ < 0 ? std::min(hi, lo + kMaxFieldLength) : hi;
    const int32_t stored = ends[k];
    // The fields whose values move with the boundary, and the fixed rest: fields as stored.
    double fixed = 0;
    for (unsigned i = 0; i < n; ++i) {
      if (i == k || i == k + 1) continue;
      fixed += field_score(m, i, i == 0 ? offset : ends[i - 1], ends[i]);
    }
    const int32_t next_end = last ? 0 : ends[k + 1];
    const bool cut = last && data_end_ < 0 && stored > limit_;
    const ColumnEnds& here = m.ends[k];
    const ColumnEnds* next = last ? nullptr : &m.ends[k + 1];
    const Cut c = best_place(
        lo, hi, first, past,
        [&](int32_t p) {
          double s = fixed + here.ceiling(static_cast<size_t>(p - lo));
          if (next != nullptr) s += next->ceiling(static_cast<size_t>(next_end - p));
          return s + agree(p, stored);
        },
        [&](int32_t p, bool cuts) {
          const size_t at = static_cast<size_t>(p - lo);
          double s =
              fixed + (cuts ? value_score(m, k, lo, p, b_.heads[at]) : field_score(m, k, lo, p));
          if (!last) {
            s += cuts ? value_score(m, k + 1, p, next_end, b_.tails[at])
                      : field_score(m, k + 1, p, next_end);
          }
          s += agree(p, stored);
          return s;
        });
    if (c.at < 0) return;
    e[k] = static_cast<int32_t>(c.at);
    Repair& r = reading(c.best, offset, e);
    r.inferred.push_back(k);
    if (last_placed) r.inferred.push_back(n - 1);
    r.swapped = swapped;
    r.cut = cut;
    if (c.second > -std::numeric_limits<double>::infinity()) reading(c.second);
  }

  // The table found from its shape: k entries from chunk byte 14, increasing from where the
  // fields start (3 + 2k) to the data's end.
  void find_offset() {
    const size_t most = std::min<size_t>(kMaxItems, (chunk_.size() - kCheadSize) / 2);
    int32_t before = 0;
    for (unsigned k = 1; k <= most; ++k) {
      const int32_t e = entry(k);
      if (e < before || e > limit_) break;
      before = e;
      const int32_t offset = static_cast<int32_t>(3 + 2 * k);
      if (offset == stored_offset_ || entry(1) < offset || !ends_at_data(e)) continue;
      const ShapeModel* m = shapes_.model(k);
      if (m == nullptr) continue;
      std::vector<int32_t>& ends = b_.found;
      read_table(k, ends);
      if (!whole(offset, ends)) continue;
      reading(score(*m, offset, ends), offset, ends);
    }
  }

  // The reading looks like the records of its shape, and no field has a length that none of the
  // learned values of its column had.
  bool accepted(const ShapeModel& m, const Repair& r) {
    int32_t from = r.offset;
    for (size_t i = 0; i < r.ends.size(); ++i) {
      const auto len = static_cast<size_t>(r.ends[i] - from);
      if (!m.ends[i].had_length(len)) return false;
      from = r.ends[i];
    }
    ColumnsFit fit;
    from = r.offset;
    for (size_t i = 0; i < r.ends.size(); ++i) {
      fit.add(scored(m, i, from, r.ends[i]).fit, m.profile->typical_fit(i));
      from = r.ends[i];
    }
    return fit.clear();
  }

  std::span<const uint8_t> chunk_;
  const RepairCensus& shapes_;
  RepairScratch::Buffers& b_;
  bool crn_bad_ = false, bdsz_bad_ = false, allsz_bad_ = false;
  int32_t stored_offset_ = 0;
  int32_t limit_ = 0;
  int32_t data_end_ = -1;
  int32_t padded_end_ = 0;
  bool table_holds_ = false;  // the stored offset and table make a record
  bool prune_;
  bool pruned_ = false;  // some reading's second best place was passed over
  bool redo_ = false;
};

}  // namespace

const char* repair_kind_name(RepairKind kind) {
  switch (kind) {
    case RepairKind::kHeader:
      return "header";
    case RepairKind::kTable:
      return "table";
    case RepairKind::kOffset:
      return "offset";
    case RepairKind::kSpan:
      return "span";
  }
  return "?";
}

bool Repair::has(RepairKind kind) const {
  switch (kind) {
    case RepairKind::kHeader:
      return crn || bdsz || allsz;
    case RepairKind::kTable:
      return swapped.has_value() || swapped_too.has_value() || (!inferred.empty() && !cut);
    case RepairKind::kOffset:
      return offset_moved != 0;
    case RepairKind::kSpan:
      return cut;
  }
  return false;
}

std::optional<Repair> repair_record(std::span<const uint8_t> chunk, RepairCensus& shapes) {
  shapes.finish();
  return repair_record(chunk, std::as_const(shapes));
}

std::optional<Repair> repair_record(std::span<const uint8_t> chunk, const RepairCensus& shapes) {
  RepairScratch scratch;
  return repair_record(chunk, shapes, scratch);
}

std::optional<Repair> repair_record(std::span<const uint8_t> chunk, const RepairCensus& shapes,
                                    RepairScratch& scratch) {
  if (chunk.size() < static_cast<size_t>(kCheadSize) + 2) return std::nullopt;
  const std::span<const uint8_t> span = chunk.first(std::min(chunk.size(), kRepairSpanMax));
  Search first(span, shapes, scratch.buffers(), true);
  std::optional<Repair> r = first.run();
  if (!first.redo()) return r;
  return Search(span, shapes, scratch.buffers(), false).run();
}

std::string repair_mark(const Repair& r, const std::vector<std::string>& names) {
  std::string mark;
  auto add = [&](const std::string& part) {
    if (!mark.empty()) mark += ';';
    mark += part;
  };
  auto name = [&](size_t i) {
    return i < names.size() ? names[i] : "FIELD" + std::to_string(i + 1);
  };
  if (r.crn) add("header:crn");
  if (r.bdsz) add("header:bdsz");
  if (r.allsz) add("header:allsz");
  if (r.offset_moved != 0) {
    add("offset:" + std::string(r.offset_moved > 0 ? "+" : "") + std::to_string(r.offset_moved));
  }
  for (const std::optional<size_t>& k : {r.swapped, r.swapped_too}) {
    if (k) add("table:" + name(*k) + "," + name(*k + 1) + " ends swapped");
  }
  for (size_t i : r.inferred) {
    add(r.cut ? "span:" + name(i) + " cut at the next record"
              : "table:" + name(i) + " length inferred");
  }
  return mark;
}

}  // namespace kx
