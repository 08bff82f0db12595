// The readings of a damaged candidate, their scores against the learned shapes, and the choice.
#include "extract/record_repair.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "dbfile/layout.h"

namespace kx {
namespace {

constexpr size_t kItems = kEndsFrom;
constexpr int32_t kMaxField = 32000;
constexpr int32_t kMaxLine = 63999;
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

struct Reading {
  Repair repair;
  double score = 0;
};

// The best place of a boundary, and the score of the next best: only those matter against the
// other readings.
struct Cut {
  double best = -std::numeric_limits<double>::infinity(), second = best;
  int64_t at = -1;  // a place, or two places p and q as p << 32 | q
  void offer(double s, int64_t p) {
    if (s > best) {
      second = best;
      best = s;
      at = p;
    } else if (s > second) {
      second = s;
    }
  }
};

class Search {
 public:
  Search(std::span<const uint8_t> chunk, const RepairCensus& shapes)
      : chunk_(chunk), shapes_(shapes) {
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

  std::optional<Repair> run() {
    const unsigned n = stored_offset_ < 4000 ? item_count(stored_offset_) : 0;
    if (n >= 1 && n <= kMaxItems && table_fits(n)) {
      if (const ShapeModel* m = shapes_.model(n)) with_count(*m, n, stored_offset_);
    }
    find_offset();
    if (table_holds_) return choose();
    // No reading with one fault: two wrong ends, or a wrong offset with a wrong end.
    const bool two_tried = readings_.empty();
    if (two_tried) two_faults();
    if (std::optional<Repair> r = choose()) return r;
    // None clearly best: two pairs of neighbouring ends exchanged (two that share an end read
    // as one end wrong), against the readings had so far.
    two_swaps();
    if (std::optional<Repair> r = choose()) return r;
    // Readings of one fault that none stands out from: often a pair exchanged and one of the
    // two hit again, which reads as one end wrong. Two faults, against every reading so far.
    if (two_tried) return std::nullopt;
    two_faults();
    return choose();
  }

 private:
  // The best reading, when it is clearly best and looks like the records of its shape.
  std::optional<Repair> choose() {
    if (readings_.empty()) return std::nullopt;
    std::sort(readings_.begin(), readings_.end(),
              [](const Reading& a, const Reading& b) { return a.score > b.score; });
    const Reading& best = readings_.front();
    // Two ends placed leave more readings that fit: the best must stand out further.
    const size_t faults = best.repair.inferred.size() + (best.repair.swapped ? 1 : 0) +
                          (best.repair.swapped_too ? 1 : 0);
    const double margin = faults >= 2 ? kMarginTwo : kMargin;
    for (size_t i = 1; i < readings_.size(); ++i) {
      // A reading without ends stands for another place of a boundary: a record of its own.
      if (!readings_[i].repair.ends.empty() && readings_[i].repair.ends == best.repair.ends &&
          readings_[i].repair.offset == best.repair.offset) {
        continue;
      }
      if (best.score - readings_[i].score < margin) return std::nullopt;
      break;
    }
    const ShapeModel* m = shapes_.model(best.repair.ends.size());
    if (m == nullptr || !accepted(*m, best.repair)) return std::nullopt;
    return best.repair;
  }

  bool table_fits(unsigned n) const { return kCheadSize + 2 * n <= chunk_.size(); }

  int32_t entry(unsigned i) const {  // end position i (1-based)
    return i16le(chunk_, kCheadSize + 2 * (i - 1));
  }

  std::span<const uint8_t> value(int32_t from, int32_t to) const {
    return chunk_.subspan(kItems + static_cast<size_t>(from), static_cast<size_t>(to - from));
  }

  // The ends make a record: each field inside the span, no length negative or too large, the
  // line within its limit, some field with data, and the last end where the data ends.
  bool whole(int32_t offset, const std::vector<int32_t>& ends) const {
    int32_t from = offset, line = 0;
    bool data = false;
    for (int32_t to : ends) {
      const int32_t len = to - from;
      if (len < 0 || len > kMaxField || to > limit_) return false;
      line += len + 3;
      data |= len > 0;
      from = to;
    }
    return data && line <= kMaxLine && ends_at_data(from);
  }

  bool ends_at_data(int32_t end) const {
    return data_end_ >= 0 ? end == data_end_ : end == padded_end_;
  }

  Repair make(int32_t offset, const std::vector<int32_t>& ends) const {
    Repair r;
    r.offset = static_cast<uint16_t>(offset);
    for (int32_t e : ends) r.ends.push_back(static_cast<uint16_t>(e));
    r.crn = crn_bad_;
    r.bdsz = bdsz_bad_;
    r.allsz = allsz_bad_;
    r.offset_moved = static_cast<int>(stored_offset_) - offset;
    return r;
  }

  double score(const ShapeModel& m, int32_t offset, const std::vector<int32_t>& ends) const {
    double s = 0;
    int32_t from = offset;
    for (size_t i = 0; i < ends.size(); ++i) {
      s += m.score(i, value(from, ends[i]));
      from = ends[i];
    }
    return s;
  }

  void add(const ShapeModel& m, Repair r, int32_t offset, const std::vector<int32_t>& ends,
           double bonus = 0) {
    readings_.push_back({std::move(r), score(m, offset, ends) + bonus});
  }

  // The readings of a table of n entries with the fields from `offset` on.
  void with_count(const ShapeModel& m, unsigned n, int32_t offset) {
    std::vector<int32_t> ends(n);
    for (unsigned i = 0; i < n; ++i) ends[i] = entry(i + 1);
    if (whole(offset, ends)) {
      table_holds_ |= offset == stored_offset_;
      // The table holds: only the header can be wrong (else the scan took the record).
      if (crn_bad_ || bdsz_bad_ || allsz_bad_ || offset != stored_offset_) {
        add(m, make(offset, ends), offset, ends);
      }
      return;
    }
    // The stored fields' scores, taken when a place needs them.
    stored_scores_.assign(n, std::numeric_limits<double>::quiet_NaN());
    // Two neighbouring ends exchanged.
    for (unsigned k = 0; k + 1 < n; ++k) {
      if (ends[k] <= ends[k + 1]) continue;
      std::vector<int32_t> e = ends;
      std::swap(e[k], e[k + 1]);
      if (!whole(offset, e)) continue;
      Repair r = make(offset, e);
      r.swapped = k;
      add(m, std::move(r), offset, e);
    }
    // One end wrong: placed between its neighbours.
    for (unsigned k = 0; k < n; ++k) place(m, offset, ends, k);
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
    for (const size_t count : shapes_.shapes()) {
      const auto k = static_cast<unsigned>(count);
      const ShapeModel* m = shapes_.model(count);
      if (m == nullptr || k > kMaxItems || !table_fits(k)) continue;
      const auto offset = static_cast<int32_t>(3 + 2 * k);
      if (offset != stored_offset_) with_count(*m, k, offset);
      if (k < 2) continue;
      std::vector<int32_t> ends(k);
      for (unsigned i = 0; i < k; ++i) ends[i] = entry(i + 1);
      const int32_t end = data_end_ >= 0 ? data_end_ : padded_end_;
      const bool last_wrong = ends[k - 1] != end;
      ends[k - 1] = end;
      if (last_wrong) {
        stored_scores_.assign(k, std::numeric_limits<double>::quiet_NaN());
        for (unsigned i = 0; i + 1 < k; ++i) place(*m, offset, ends, i, true);
      }
      // Two neighbouring ends exchanged, and the last or one other end wrong.
      for (unsigned s = 0; s + 1 < k; ++s) {
        if (ends[s] <= ends[s + 1]) continue;
        std::vector<int32_t> e = ends;
        std::swap(e[s], e[s + 1]);
        if (last_wrong && whole(offset, e)) {
          Repair r = make(offset, e);
          r.swapped = s;
          r.inferred.push_back(k - 1);
          add(*m, std::move(r), offset, e);
        }
        stored_scores_.assign(k, std::numeric_limits<double>::quiet_NaN());
        for (unsigned i = 0; i + 1 < k; ++i) {
          if (i != s && i != s + 1) place(*m, offset, e, i, last_wrong, s);
        }
      }
      for (unsigned a = 0; a + 1 < k - 1; ++a) {
        for (unsigned b = a + 1; b + 1 < k; ++b) place_two(*m, offset, ends, a, b, last_wrong);
      }
    }
  }

  // The readings of two exchanged pairs, at the offset of each learned shape's count: a pair
  // out of order exchanged, then one out of order after that (the second pair may share an end
  // with the first), the table whole once both are.
  void two_swaps() {
    for (const size_t count : shapes_.shapes()) {
      const auto k = static_cast<unsigned>(count);
      const ShapeModel* m = shapes_.model(count);
      if (m == nullptr || k < 3 || k > kMaxItems || !table_fits(k)) continue;
      const auto offset = static_cast<int32_t>(3 + 2 * k);
      std::vector<int32_t> ends(k);
      for (unsigned i = 0; i < k; ++i) ends[i] = entry(i + 1);
      std::vector<std::vector<int32_t>> seen;
      for (unsigned s = 0; s + 1 < k; ++s) {
        if (ends[s] <= ends[s + 1]) continue;
        std::vector<int32_t> once = ends;
        std::swap(once[s], once[s + 1]);
        for (unsigned t = 0; t + 1 < k; ++t) {
          if (t == s || once[t] <= once[t + 1]) continue;
          std::vector<int32_t> e = once;
          std::swap(e[t], e[t + 1]);
          // Two disjoint pairs come out alike in either order: one reading.
          if (!whole(offset, e) || std::find(seen.begin(), seen.end(), e) != seen.end()) continue;
          seen.push_back(e);
          Repair r = make(offset, e);
          r.swapped = s;
          r.swapped_too = t;
          add(*m, std::move(r), offset, e);
        }
      }
    }
  }

  // The best and second best place of boundary k between lo and hi, as fields k and k + 1 (which
  // ends at hi) score.
  Cut cut_between(const ShapeModel& m, unsigned k, int32_t lo, int32_t hi, int32_t stored) {
    Cut c;
    ValueFeatures::of_cuts(value(lo, hi), heads_, tails_);
    for (int32_t p = lo; p <= hi; ++p) {
      const size_t at = static_cast<size_t>(p - lo);
      c.offer(m.score(k, value(lo, p), heads_[at]) + m.score(k + 1, value(p, hi), tails_[at]) +
                  agree(p, stored),
              p);
    }
    return c;
  }

  // Boundaries a < b (neither the last) placed together, the other ends as `ends` gives them.
  void place_two(const ShapeModel& m, int32_t offset, const std::vector<int32_t>& ends, unsigned a,
                 unsigned b, bool last_wrong) {
    const unsigned n = static_cast<unsigned>(ends.size());
    const int32_t lo = a == 0 ? offset : ends[a - 1];
    std::vector<int32_t> e = ends;
    e[a] = lo;
    e[b] = b == a + 1 ? lo : e[b - 1];
    if (e[b] > ends[b + 1] || !whole(offset, e)) return;
    double fixed = 0;
    for (unsigned i = 0; i < n; ++i) {
      if (i == a || i == a + 1 || i == b || i == b + 1) continue;
      fixed += m.score(i, value(i == 0 ? offset : ends[i - 1], ends[i]));
    }
    const int32_t stored_a = entry(a + 1), stored_b = entry(b + 1);
    Cut c;
    if (b == a + 1) {
      // Three fields move: every pair of places from lo to the end after b.
      const int32_t hi = ends[b + 1];
      if (hi - lo > kMaxPairRange) return;
      std::vector<ValueFeatures> firsts, rest;
      ValueFeatures::of_cuts(value(lo, hi), firsts, rest);
      for (int32_t p = lo; p <= hi; ++p) {
        const double first =
            m.score(a, value(lo, p), firsts[static_cast<size_t>(p - lo)]) + agree(p, stored_a);
        ValueFeatures::of_cuts(value(p, hi), heads_, tails_);
        for (int32_t q = p; q <= hi; ++q) {
          const size_t at = static_cast<size_t>(q - p);
          c.offer(first + m.score(b, value(p, q), heads_[at]) +
                      m.score(b + 1, value(q, hi), tails_[at]) + agree(q, stored_b),
                  int64_t{p} << 32 | q);
        }
      }
      if (c.at < 0) return;
      e[a] = static_cast<int32_t>(c.at >> 32);
      e[b] = static_cast<int32_t>(c.at & 0xffffffff);
    } else {
      const int32_t hi_a = ends[a + 1], lo_b = ends[b - 1], hi_b = ends[b + 1];
      if (hi_a - lo > kMaxRange || hi_b - lo_b > kMaxRange) return;
      const Cut ca = cut_between(m, a, lo, hi_a, stored_a);
      const Cut cb = cut_between(m, b, lo_b, hi_b, stored_b);
      if (ca.at < 0 || cb.at < 0) return;
      c.best = ca.best + cb.best;
      c.second = std::max(ca.best + cb.second, ca.second + cb.best);
      e[a] = static_cast<int32_t>(ca.at);
      e[b] = static_cast<int32_t>(cb.at);
    }
    if (!whole(offset, e)) return;
    Repair r = make(offset, e);
    // An end the search put back where it was stored was not wrong; two neighbours that took
    // each other's places were exchanged.
    if (b == a + 1 && e[a] == stored_b && e[b] == stored_a) {
      r.swapped = a;
    } else {
      if (e[a] != stored_a) r.inferred.push_back(a);
      if (e[b] != stored_b) r.inferred.push_back(b);
    }
    if (last_wrong) r.inferred.push_back(n - 1);
    readings_.push_back({std::move(r), fixed + c.best});
    if (c.second > -std::numeric_limits<double>::infinity()) {
      readings_.push_back({Repair{}, fixed + c.second});
    }
  }

  // `last_placed`: the last end of `ends` was placed where the data ends; `swapped`: the ends of
  // fields *swapped and the next were exchanged.
  void place(const ShapeModel& m, int32_t offset, const std::vector<int32_t>& ends, unsigned k,
             bool last_placed = false, std::optional<size_t> swapped = std::nullopt) {
    const unsigned n = static_cast<unsigned>(ends.size());
    const int32_t lo = k == 0 ? offset : ends[k - 1];
    const bool last = k + 1 == n;
    // The last end: where the data ends, or up to the span's end when the header does not say.
    int32_t hi = last ? (data_end_ >= 0 ? data_end_ : limit_) : ends[k + 1];
    if (hi < lo) return;
    // The other ends must make a record with any value of this one in [lo, hi].
    std::vector<int32_t> e = ends;
    e[k] = last ? (data_end_ >= 0 ? data_end_ : padded_end_) : lo;
    if (!whole(offset, e)) return;
    // Without a size in the header the last field takes every byte before the padding: nothing
    // of the span is left over but zeros.
    const int32_t first = !last ? lo : data_end_ >= 0 ? hi : std::max(lo, padded_end_);
    if (hi - first > kMaxRange) return;
    const int32_t stored = ends[k];
    // The fields whose values move with the boundary, and the fixed rest: fields as stored,
    // whose scores serve every place of the candidate.
    double fixed = 0;
    for (unsigned i = 0; i < n; ++i) {
      if (i == k || i == k + 1) continue;
      double& stored_score = stored_scores_[i];
      if (std::isnan(stored_score))
        stored_score = m.score(i, value(i == 0 ? offset : ends[i - 1], ends[i]));
      fixed += stored_score;
    }
    const int32_t next_end = last ? 0 : ends[k + 1];
    const bool cut = last && data_end_ < 0 && stored > limit_;
    // The features of both sides of every place, in one pass over the bytes from lo to hi.
    ValueFeatures::of_cuts(value(lo, hi), heads_, tails_);
    Cut c;
    for (int32_t p = first; p <= hi; ++p) {
      const size_t at = static_cast<size_t>(p - lo);
      double s = fixed + m.score(k, value(lo, p), heads_[at]);
      if (!last) s += m.score(k + 1, value(p, next_end), tails_[at]);
      s += agree(p, stored);
      e[k] = p;
      if (last && data_end_ < 0 && !whole_but_end(offset, e)) continue;
      c.offer(s, p);
    }
    if (c.at < 0) return;
    e[k] = static_cast<int32_t>(c.at);
    Repair r = make(offset, e);
    r.inferred.push_back(k);
    if (last_placed) r.inferred.push_back(n - 1);
    r.swapped = swapped;
    r.cut = cut;
    readings_.push_back({std::move(r), c.best});
    if (c.second > -std::numeric_limits<double>::infinity()) {
      readings_.push_back({Repair{}, c.second});
    }
  }

  // whole(), the last end anywhere inside the span.
  bool whole_but_end(int32_t offset, const std::vector<int32_t>& ends) const {
    int32_t from = offset;
    for (int32_t to : ends) {
      if (to < from || to - from > kMaxField || to > limit_) return false;
      from = to;
    }
    return true;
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
      std::vector<int32_t> ends(k);
      for (unsigned i = 0; i < k; ++i) ends[i] = entry(i + 1);
      if (!whole(offset, ends)) continue;
      add(*m, make(offset, ends), offset, ends);
    }
  }

  // The reading looks like the records of its shape, and no field has a length that none of the
  // learned values of its column had.
  bool accepted(const ShapeModel& m, const Repair& r) const {
    ColumnsFit fit;
    int32_t from = r.offset;
    for (size_t i = 0; i < r.ends.size(); ++i) {
      fit.add(m.profile->fit(i, value(from, r.ends[i])), m.profile->typical_fit(i));
      const auto len = static_cast<size_t>(r.ends[i] - from);
      if (m.ends[i].length[std::min(len, ColumnEnds::kExactLengths - 1)] == 0) return false;
      from = r.ends[i];
    }
    return fit.clear();
  }

  std::span<const uint8_t> chunk_;
  const RepairCensus& shapes_;
  bool crn_bad_ = false, bdsz_bad_ = false, allsz_bad_ = false;
  int32_t stored_offset_ = 0;
  int32_t limit_ = 0;
  int32_t data_end_ = -1;
  int32_t padded_end_ = 0;
  bool table_holds_ = false;  // the stored offset and table make a record
  std::vector<Reading> readings_;
  std::vector<ValueFeatures> heads_, tails_;  // of the cuts place() tries
  std::vector<double> stored_scores_;         // of the fields as the table stores them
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
  if (chunk.size() < static_cast<size_t>(kCheadSize) + 2) return std::nullopt;
  return Search(chunk.first(std::min(chunk.size(), kRepairSpanMax)), shapes).run();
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
