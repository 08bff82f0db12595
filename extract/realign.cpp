// The alignments of an off-shape record, their scores, and the choice of one.
#include "extract/realign.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "extract/line_format.h"

namespace kx {
namespace {

// Costs of the steps that undo a shift (nats), against the fit of the values they leave.
constexpr double kDropCost = 1.0;
constexpr double kMissingCost = 1.0;
constexpr double kJoinCost = 0.5;
constexpr double kSplitCost = 0.5;
// A field is split only when it is short enough for two values of a record (longer ones are
// left whole, and a column beside them counts as missing); every cut point is tried.
constexpr size_t kSplitMax = 256;
// One step is looked for anywhere in records of up to this many fields, near the ends only in
// longer ones; two steps near the ends only. The work per record stays bounded: about
// (4 * kNearEnd)^2 / 2 pairs of steps, and kSplitMax cut points per field split.
constexpr size_t kAnywhereFields = 48;
constexpr size_t kNearEnd = 4;
// The choice: kept fields must fit their columns (ColumnsFit), and the best disagreeing
// alignment must trail by kMinMargin.
constexpr double kMinMargin = 2.0;
// What a join costs whose value its column plainly rejects (ShapeProfile::rejects): more than
// any other step, so that the bytes go out of the column instead (a dropped field).
constexpr double kRejectedCost = 20.0;

enum class Op : uint8_t { kDrop, kJoin, kMissing, kSplit };

struct ShiftStep {
  Op op;
  size_t field;  // the stored field it starts at (kMissing: the field after the missing column)
};

std::span<const uint8_t> as_span(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string as_string(std::span<const uint8_t> b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

struct Candidate {
  Alignment a;                   // its values only when built with_values
  std::string stripped;          // stored bytes a restored first field gave back
  std::vector<ShiftStep> steps;  // the steps that make it
  std::vector<int> column_of;    // per stored field: the column it fills as it is, or -1
  std::vector<double> fits;      // per column
};

class Search {
 public:
  Search(const ShapeProfile& p, const DecodedRecord& r)
      : p_(p),
        r_(r),
        cache_(5 * r.field_count(), std::numeric_limits<double>::quiet_NaN()),
        features_(r.field_count()) {}

  // Builds the alignment that the steps (sorted by field) make; nullopt when they do not end
  // with every column filled and every field used. The values are made only `with_values`:
  // scoring every candidate needs their fits alone.
  std::optional<Candidate> build(const std::vector<ShiftStep>& steps, bool with_values) const {
    const size_t m = r_.field_count();
    const size_t d = p_.columns();
    Candidate c;
    c.steps = steps;
    c.a.notes.reserve(d);
    if (with_values) c.a.values.reserve(d);
    c.column_of.assign(m, -1);
    size_t f = 0;
    size_t k = 0;
    double total = 0;
    bool changed = false;
    auto note = [&](ColumnNote n, auto&& make_value, double fit) {
      if (!changed) c.a.first_change = c.a.notes.size();
      c.a.last_change = c.a.notes.size();
      changed = true;
      if (with_values) c.a.values.push_back(make_value());
      c.a.notes.push_back(n);
      c.fits.push_back(fit);
      total += fit;
    };
    while (c.a.notes.size() < d || f < m) {
      const size_t col = c.a.notes.size();
      if (k < steps.size() && steps[k].field == f) {
        const ShiftStep s = steps[k++];
        switch (s.op) {
          case Op::kDrop:
            if (f >= m) return std::nullopt;
            if (!changed) c.a.first_change = col < d ? col : d - 1;
            c.a.last_change = col < d ? col : d - 1;
            changed = true;
            c.a.dropped.push_back(f++);
            total -= kDropCost;
            continue;
          case Op::kJoin: {
            if (f + 1 >= m || col >= d) return std::nullopt;
            const size_t first = f;
            note(
                ColumnNote::kJoined,
                [&] { return as_string(r_.field(first)) + as_string(r_.field(first + 1)); },
                join_fit(f, col) - kJoinCost);
            f += 2;
            continue;
          }
          case Op::kMissing:
            if (col >= d) return std::nullopt;
            note(
                ColumnNote::kMissing, [] { return std::string(); },
                p_.fit(col, std::span<const uint8_t>()) - kMissingCost);
            continue;
          case Op::kSplit: {
            if (f >= m || col + 1 >= d || !split(f, col, note)) return std::nullopt;
            ++f;
            continue;
          }
        }
      }
      if (f >= m || col >= d) return std::nullopt;
      const double fit = fit_of(f, col);
      if (with_values) c.a.values.push_back(as_string(r_.field(f)));
      c.a.notes.push_back(ColumnNote::kIntact);
      c.fits.push_back(fit);
      c.column_of[f] = static_cast<int>(col);
      total += fit;
      ++f;
    }
    if (k != steps.size()) return std::nullopt;
    c.a.score = total;
    repair_first_field(c);
    return c;
  }

 private:
  // The best cut of field f into columns col and col + 1 (kept: many step sets split the same
  // field into the same columns). False for a field too long to split.
  struct Cut {
    size_t at = 0;
    double first = 0, second = 0;
  };
  bool best_cut(size_t f, size_t col, Cut& cut) const {
    const std::span<const uint8_t> v = r_.field(f);
    if (v.size() > kSplitMax) return false;
    const uint64_t key = (uint64_t{f} << 32) | col;
    for (const auto& [k, c] : cuts_) {
      if (k == key) {
        cut = c;
        return true;
      }
    }
    double best = -std::numeric_limits<double>::infinity();
    for (size_t at = 0; at <= v.size(); ++at) {
      const double a = p_.fit(col, v.first(at));
      const double b = p_.fit(col + 1, v.subspan(at));
      if (a + b > best) {
        best = a + b;
        cut = {at, a, b};
      }
    }
    cuts_.emplace_back(key, cut);
    return true;
  }

  template <typename Note>
  bool split(size_t f, size_t col, Note& note) const {
    Cut cut;
    if (!best_cut(f, col, cut)) return false;
    const std::span<const uint8_t> v = r_.field(f);
    note(
        ColumnNote::kSplit, [&] { return as_string(v.first(cut.at)); }, cut.first - kSplitCost);
    note(
        ColumnNote::kSplit, [&] { return as_string(v.subspan(cut.at)); }, cut.second);
    return true;
  }

  // fit() of stored fields f and f + 1 read as one value in column col (kept).
  double join_fit(size_t f, size_t col) const {
    const uint64_t key = (uint64_t{f} << 32) | col;
    for (const auto& [k, fit] : joins_) {
      if (k == key) return fit;
    }
    const std::string v = as_string(r_.field(f)) + as_string(r_.field(f + 1));
    const ValueFeatures features = ValueFeatures::of(as_span(v));
    const double fit = p_.fit(col, features) - (p_.rejects(col, features) ? kRejectedCost : 0);
    joins_.emplace_back(key, fit);
    return fit;
  }

  // fit() of stored field f in column col, kept for the columns two either side of the field.
  double fit_of(size_t f, size_t col) const {
    const long delta = static_cast<long>(col) - static_cast<long>(f);
    if (delta < -2 || delta > 2) return p_.fit(col, features(f));
    double& slot = cache_[f * 5 + static_cast<size_t>(delta + 2)];
    if (std::isnan(slot)) slot = p_.fit(col, features(f));
    return slot;
  }

  // The features of stored field f, made once.
  const ValueFeatures& features(size_t f) const {
    if (!features_[f]) features_[f] = ValueFeatures::of(r_.field(f));
    return *features_[f];
  }

  // The traces of a table offset moved by 2, undone where the record's own figures confirm
  // them and the repaired value fits better.
  void repair_first_field(Candidate& c) const {
    const size_t m = r_.field_count();
    const size_t d = p_.columns();
    if (m == 0 || c.a.notes.empty() || c.column_of[0] != 0) return;
    size_t body = 0;
    for (size_t i = 0; i < m; ++i) body += r_.field(i).size();
    const uint32_t end = static_cast<uint32_t>(3 + 2 * m + body) & 0xFFFF;
    const std::string first = as_string(r_.field(0));  // column 0 holds field 1 as stored
    std::optional<std::string> repaired;
    if (m == d + 1 && c.a.dropped.size() == 1 && c.a.dropped[0] == m - 1) {
      // Offset up: the first two bytes of field 1 were read as the end of the stray last field.
      std::string two = {static_cast<char>(end & 0xFF), static_cast<char>(end >> 8)};
      repaired = two + first;
    } else if (m + 1 == d && c.a.notes.back() == ColumnNote::kMissing && first.size() >= 2) {
      // Offset down: field 1 starts with the end of the lost last field, at or after `end`.
      const uint32_t stored = static_cast<uint8_t>(first[0]) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(first[1])) << 8);
      if (stored >= end && stored - end <= 32000) repaired = first.substr(2);
    }
    if (!repaired) {
      if (m != d) {
        // A shift at the far end cuts or pads the first field without a trace to undo.
        const bool far_end = (c.a.dropped.size() == 1 && c.a.dropped[0] == m - 1) ||
                             c.a.notes.back() == ColumnNote::kMissing;
        if (far_end) {
          c.a.notes[0] = ColumnNote::kCut;
          c.column_of[0] = -1;
        }
      }
      return;
    }
    const double before = c.fits[0];
    const double after = p_.fit(0, as_span(*repaired));
    c.column_of[0] = -1;
    if (after >= before) {
      if (m + 1 == d) c.stripped = first.substr(0, 2);
      if (!c.a.values.empty()) c.a.values[0] = std::move(*repaired);
      c.a.notes[0] = ColumnNote::kRestored;
      c.fits[0] = after;
      c.a.score += after - before;
    } else {
      c.a.notes[0] = ColumnNote::kCut;
    }
  }

  const ShapeProfile& p_;
  const DecodedRecord& r_;
  mutable std::vector<double> cache_;
  mutable std::vector<std::pair<uint64_t, Cut>> cuts_;
  mutable std::vector<std::pair<uint64_t, double>> joins_;
  mutable std::vector<std::optional<ValueFeatures>> features_;
};

// Every set of steps that turns `m` fields into `d` columns: one or two steps of the kind the
// difference asks for, one anywhere in a short record, else near the ends.
std::vector<std::vector<ShiftStep>> step_sets(size_t m, size_t d) {
  std::vector<std::vector<ShiftStep>> sets;
  const bool more = m > d;
  const size_t diff = more ? m - d : d - m;
  const bool anywhere = diff == 1 && m <= kAnywhereFields;
  std::vector<size_t> places;
  for (size_t f = 0; f <= m; ++f) {
    if (anywhere || f < kNearEnd || f + kNearEnd > m) places.push_back(f);
  }
  // Steps that remove a field (more fields than columns) or add a column (fewer).
  const Op one_a = more ? Op::kDrop : Op::kMissing;
  const Op one_b = more ? Op::kJoin : Op::kSplit;
  std::vector<ShiftStep> singles;
  for (size_t f : places) {
    singles.push_back({one_a, f});
    if (f < m) singles.push_back({one_b, f});
  }
  if (diff == 1) {
    for (const ShiftStep& s : singles) sets.push_back({s});
    return sets;
  }
  for (size_t i = 0; i < singles.size(); ++i) {
    for (size_t j = i; j < singles.size(); ++j) {
      const ShiftStep& a = singles[i];
      const ShiftStep& b = singles[j];
      // Two steps at one field: only a missing column may come twice, or before another step.
      if (a.field == b.field && !(a.op == Op::kMissing)) continue;
      // A join covers the field after it too.
      if (a.op == Op::kJoin && b.field == a.field + 1) continue;
      sets.push_back({a, b});
    }
  }
  return sets;
}

bool disagree(const Candidate& x, const Candidate& y) {
  for (size_t f = 0; f < x.column_of.size(); ++f) {
    if (x.column_of[f] >= 0 && y.column_of[f] >= 0 && x.column_of[f] != y.column_of[f]) {
      return true;
    }
  }
  return false;
}

}  // namespace

const char* column_note_name(ColumnNote note) {
  switch (note) {
    case ColumnNote::kIntact:
      return "intact";
    case ColumnNote::kMissing:
      return "missing";
    case ColumnNote::kCut:
      return "cut";
    case ColumnNote::kRestored:
      return "restored";
    case ColumnNote::kJoined:
      return "joined";
    case ColumnNote::kSplit:
      return "split";
    case ColumnNote::kRejected:
      return "rejected";
  }
  return "?";
}

Realigner::Realigner(const ShapeProfile& profile, std::vector<std::string> column_names)
    : profile_(profile), names_(std::move(column_names)) {}

bool Realigner::off_shape(size_t fields) const {
  const size_t d = columns();
  return fields != d && fields + 2 >= d && fields <= d + 2 && fields > 0;
}

std::optional<Alignment> Realigner::align(const DecodedRecord& record) const {
  const size_t m = record.field_count();
  const size_t d = columns();
  if (!off_shape(m)) return std::nullopt;
  Search search(profile_, record);
  std::vector<Candidate> all;
  for (const std::vector<ShiftStep>& steps : step_sets(m, d)) {
    if (auto c = search.build(steps, false)) all.push_back(std::move(*c));
  }
  if (all.empty()) return std::nullopt;
  // Sorted by score through their indices: the candidates themselves are never moved.
  std::vector<size_t> order(all.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t x, size_t y) { return all[x].a.score > all[y].a.score; });
  Candidate& best = all[order.front()];

  // The fields kept as they are must carry the alignment.
  ColumnsFit kept;
  for (size_t f = 0; f < best.column_of.size(); ++f) {
    const int col = best.column_of[f];
    if (col < 0) continue;
    kept.add(best.fits[static_cast<size_t>(col)], profile_.typical_fit(static_cast<size_t>(col)));
  }
  if (kept.values < 2 || 2 * kept.values < d || !kept.clear()) return std::nullopt;
  best.a.margin = std::numeric_limits<double>::infinity();
  for (size_t i = 1; i < order.size(); ++i) {
    if (disagree(best, all[order[i]])) {
      best.a.margin = best.a.score - all[order[i]].a.score;
      break;
    }
  }
  if (best.a.margin < kMinMargin) return std::nullopt;
  // The values of the one chosen, built by the same steps.
  std::optional<Candidate> chosen = search.build(best.steps, true);
  if (!chosen) return std::nullopt;
  Alignment& a = chosen->a;
  a.margin = best.a.margin;
  // Every stored byte outside the columns goes to the rest, a value the column plainly rejects
  // with them.
  CsvLine rest;
  if (!chosen->stripped.empty()) rest.add_field(chosen->stripped);
  for (size_t f : a.dropped) rest.add_field(as_string(record.field(f)));
  for (size_t c = 0; c < d; ++c) {
    const ColumnNote n = a.notes[c];
    if (n == ColumnNote::kIntact || n == ColumnNote::kMissing || a.values[c].empty()) continue;
    if (!profile_.rejects(c, ValueFeatures::of(as_span(a.values[c])))) continue;
    rest.add_field(a.values[c]);
    a.values[c].clear();
    a.notes[c] = ColumnNote::kRejected;
  }
  if (!rest.bytes().empty()) a.rest = rest.bytes();
  return std::move(a);
}

std::string Realigner::marker(const Alignment& a) const {
  std::string out;
  for (size_t c = 0; c < a.notes.size(); ++c) {
    if (a.notes[c] == ColumnNote::kIntact) continue;
    if (!out.empty()) out += ';';
    out += names_[c] + ":" + column_note_name(a.notes[c]);
  }
  for (size_t f : a.dropped) {
    if (!out.empty()) out += ';';
    out += "+" + std::to_string(f + 1) + ":dropped";
  }
  return out;
}

std::string Realigner::where(const Alignment& a) const {
  const size_t d = columns();
  if (a.last_change < 2) return "at the start";
  if (a.first_change + 2 >= d) return "at the end";
  return "at column " + names_[a.first_change];
}

void RealignTally::count(size_t fields, const Realigner& r, const std::optional<Alignment>& a) {
  table_fields = r.columns();
  Shape& s = by_fields[fields];
  if (!a) {
    ++s.left;
    return;
  }
  ++s.realigned;
  ++s.where[r.where(*a)];
}

}  // namespace kx
