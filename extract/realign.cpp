// The alignments of an off-shape record, their scores, and the choice of one.
#include "extract/realign.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <span>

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

// One or two steps, sorted by field.
struct StepSet {
  std::array<ShiftStep, 2> step{};
  uint8_t count = 0;
};

struct Candidate {
  Alignment a;                 // its values only when built with_values
  std::string stripped;        // stored bytes a restored first field gave back
  StepSet steps;               // the steps that make it
  std::vector<int> column_of;  // per stored field: the column it fills as it is, or -1
  std::vector<double> fits;    // per column

  void clear() {
    a.values.clear();
    a.notes.clear();
    a.dropped.clear();
    a.rest.clear();
    a.score = a.margin = 0;
    a.first_change = a.last_change = 0;
    stripped.clear();
    column_of.clear();
    fits.clear();
  }
};

// The best cut of a field into two columns. `state` 0: not worked out yet, 1: the field is too
// long to split, 2: `at` and the fits hold the cut.
struct Cut {
  uint8_t state = 0;
  size_t at = 0;
  double first = 0, second = 0;
};

// The tables a Search works out for one record, kept from one record to the next.
struct SearchTables {
  std::vector<double> fits, joins, missing, pooled;
  std::vector<Cut> cuts;
  std::vector<std::optional<ValueFeatures>> features;
  std::vector<ValueFeatures> heads, tails;
  std::vector<double> along;
};

// The alignments of one record. Everything that more than one alignment reads is worked out
// once: the features of each field, its fit to the columns two either side, the fits of joins,
// the best cut of a split field and the fits of the first field restored. A candidate is built
// into a Candidate that the caller keeps from one to the next, so that scoring them all
// allocates nothing once the first has been built.
class Search {
 public:
  Search(const ShapeProfile& p, const DecodedRecord& r, SearchTables& t)
      : p_(p),
        r_(r),
        m_(r.field_count()),
        d_(p.columns()),
        fits_(t.fits),
        joins_(t.joins),
        missing_(t.missing),
        cuts_(t.cuts),
        features_(t.features),
        pooled_(t.pooled),
        heads_(t.heads),
        tails_(t.tails),
        along_(t.along) {
    fits_.assign(5 * m_, kUnknown);
    joins_.assign(5 * m_, kUnknown);
    missing_.assign(d_, kUnknown);
    cuts_.assign(5 * m_, Cut());
    features_.assign(m_, std::nullopt);
    pooled_.assign(m_, 0.0);
    along_.clear();
    size_t body = 0;
    for (size_t i = 0; i < m_; ++i) body += r_.field(i).size();
    end_ = static_cast<uint32_t>(3 + 2 * m_ + body) & 0xFFFF;
  }

  // Builds into `c` the alignment that the steps make; false when they do not end with every
  // column filled and every field used. The values are made only `with_values`: scoring every
  // candidate needs their fits alone.
  bool build(const StepSet& steps, bool with_values, Candidate& c) const {
    const size_t m = m_;
    const size_t d = d_;
    c.clear();
    c.steps = steps;
    c.column_of.assign(m, -1);
    // The alignment chosen leaves with its vectors: those of the next are made once, whole.
    c.a.notes.reserve(d);
    c.fits.reserve(d);
    if (with_values) c.a.values.reserve(d);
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
      if (k < steps.count && steps.step[k].field == f) {
        const ShiftStep s = steps.step[k++];
        switch (s.op) {
          case Op::kDrop:
            if (f >= m) return false;
            if (!changed) c.a.first_change = col < d ? col : d - 1;
            c.a.last_change = col < d ? col : d - 1;
            changed = true;
            c.a.dropped.push_back(f++);
            total -= kDropCost;
            continue;
          case Op::kJoin: {
            if (f + 1 >= m || col >= d) return false;
            const size_t first = f;
            note(
                ColumnNote::kJoined,
                [&] { return as_string(r_.field(first)) + as_string(r_.field(first + 1)); },
                join_fit(f, col) - kJoinCost);
            f += 2;
            continue;
          }
          case Op::kMissing:
            if (col >= d) return false;
            note(
                ColumnNote::kMissing, [] { return std::string(); },
                missing_fit(col) - kMissingCost);
            continue;
          case Op::kSplit: {
            if (f >= m || col + 1 >= d || !split(f, col, note)) return false;
            ++f;
            continue;
          }
        }
      }
      if (f >= m || col >= d) return false;
      const double fit = fit_of(f, col);
      if (with_values) c.a.values.push_back(as_string(r_.field(f)));
      c.a.notes.push_back(ColumnNote::kIntact);
      c.fits.push_back(fit);
      c.column_of[f] = static_cast<int>(col);
      total += fit;
      ++f;
    }
    if (k != steps.count) return false;
    c.a.score = total;
    repair_first_field(c, with_values);
    return true;
  }

  // At least the score build() gives these steps (less float rounding well under kRounding),
  // from sums of the fits along the fields and a bound for a cut not yet worked out; -infinity
  // when the steps make no alignment. It follows build()'s walk a stretch of intact fields at a
  // time.
  double estimate(const StepSet& steps) const {
    constexpr double kNone = -std::numeric_limits<double>::infinity();
    sum_fits();
    size_t f = 0, col = 0;
    double total = 0;
    // The fields from f up to `to` intact, each `col - f` columns on.
    auto intact = [&](size_t to) {
      if (to < f || col + (to - f) > d_) return false;
      const long delta = static_cast<long>(col) - static_cast<long>(f);
      total += along(delta, to) - along(delta, f);
      col += to - f;
      f = to;
      return true;
    };
    for (uint8_t k = 0; k < steps.count; ++k) {
      const ShiftStep s = steps.step[k];
      if (!intact(s.field)) return kNone;
      switch (s.op) {
        case Op::kDrop:
          if (f >= m_) return kNone;
          total -= kDropCost;
          ++f;
          break;
        case Op::kJoin:
          if (f + 1 >= m_ || col >= d_) return kNone;
          total += join_fit(f, col) - kJoinCost;
          f += 2;
          ++col;
          break;
        case Op::kMissing:
          if (col >= d_) return kNone;
          total += missing_fit(col) - kMissingCost;
          ++col;
          break;
        case Op::kSplit: {
          if (f >= m_ || col + 1 >= d_) return kNone;
          const Cut& cut = cuts_[slot(f, col)];
          if (cut.state == 1 || r_.field(f).size() > kSplitMax) return kNone;
          total +=
              (cut.state == 2 ? cut.first + cut.second : p_.best_fit(col) + p_.best_fit(col + 1)) -
              kSplitCost;
          ++f;
          col += 2;
          break;
        }
      }
    }
    if (!intact(m_) || col != d_) return kNone;
    // What restoring the first field adds, when it stays in column 0.
    if (steps.step[0].field > 0 && m_ > 0) {
      const ShiftStep last = steps.step[steps.count - 1];
      const bool up = m_ == d_ + 1 && last.op == Op::kDrop && last.field == m_ - 1;
      const bool down =
          m_ + 1 == d_ && last.op == Op::kMissing && last.field == m_ && restorable_down();
      if (up || down) total += std::max(0.0, restored_fit(up) - fit_of(0, 0));
    }
    return total;
  }

  static constexpr double kRounding = 1e-3;

 private:
  static constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();

  // The slot of stored field f against column col in the tables kept per field: the columns
  // two either side of it, which are all that one or two steps reach (a step moves the fields
  // after it by one column at most).
  static size_t slot(size_t f, size_t col) { return f * 5 + col + 2 - f; }
  static bool near(size_t f, size_t col) { return col + 2 >= f && col <= f + 2; }

  // The best cut of field f into columns col and col + 1.
  Cut best_cut(size_t f, size_t col) const {
    Cut unkept;
    Cut& cut = near(f, col) ? cuts_[slot(f, col)] : unkept;
    if (cut.state != 0) return cut;
    const std::span<const uint8_t> v = r_.field(f);
    cut.state = 1;
    if (v.size() > kSplitMax) return cut;
    ValueFeatures::of_cuts(v, heads_, tails_);
    double best = -std::numeric_limits<double>::infinity();
    for (size_t at = 0; at <= v.size(); ++at) {
      const double a = p_.fit(col, heads_[at]);
      const double b = p_.fit(col + 1, tails_[at]);
      if (a + b > best) {
        best = a + b;
        cut = {2, at, a, b};
      }
    }
    return cut;
  }

  template <typename Note>
  bool split(size_t f, size_t col, Note& note) const {
    const Cut cut = best_cut(f, col);
    if (cut.state != 2) return false;
    const std::span<const uint8_t> v = r_.field(f);
    note(
        ColumnNote::kSplit, [&] { return as_string(v.first(cut.at)); }, cut.first - kSplitCost);
    note(
        ColumnNote::kSplit, [&] { return as_string(v.subspan(cut.at)); }, cut.second);
    return true;
  }

  // fit() of stored fields f and f + 1 read as one value in column col.
  double join_fit(size_t f, size_t col) const {
    double unkept = kUnknown;
    double& fit = near(f, col) ? joins_[slot(f, col)] : unkept;
    if (!std::isnan(fit)) return fit;
    const ValueFeatures features = ValueFeatures::joined(r_.field(f), this->features(f),
                                                         r_.field(f + 1), this->features(f + 1));
    fit = p_.fit(col, features) - (p_.rejects(col, features) ? kRejectedCost : 0);
    return fit;
  }

  // fit() of stored field f in column col.
  double fit_of(size_t f, size_t col) const {
    if (!near(f, col)) return field_fit(f, col);
    double& fit = fits_[slot(f, col)];
    if (std::isnan(fit)) fit = field_fit(f, col);
    return fit;
  }
  double field_fit(size_t f, size_t col) const {
    const ValueFeatures& v = features(f);  // makes pooled_[f]
    return p_.fit(col, v, pooled_[f]);
  }

  // fit() of an empty value (a missing column) in column col.
  double missing_fit(size_t col) const {
    double& fit = missing_[col];
    if (std::isnan(fit)) fit = p_.fit(col, ValueFeatures());
    return fit;
  }

  // The features of stored field f and their pooled score (pooled_), made once.
  const ValueFeatures& features(size_t f) const {
    if (!features_[f]) {
      features_[f] = ValueFeatures::of(r_.field(f));
      pooled_[f] = p_.pooled_score(*features_[f]);
    }
    return *features_[f];
  }

  // The first field as an offset moved up by 2 left it: the two bytes read as the end of the
  // stray last field put back in front.
  std::string first_with_end() const {
    std::string two = {static_cast<char>(end_ & 0xFF), static_cast<char>(end_ >> 8)};
    return two + as_string(r_.field(0));
  }

  // Offset down: field 1 starts with the end of the lost last field, at or after `end`.
  bool restorable_down() const {
    const std::span<const uint8_t> first = r_.field(0);
    if (first.size() < 2) return false;
    const uint32_t stored = first[0] | (static_cast<uint32_t>(first[1]) << 8);
    return stored >= end_ && stored - end_ <= 32000;
  }

  // The sums of the fits of the fields in their columns `delta` on (0, 1, 2 or their negatives),
  // made once: along(delta, f) is that of fields 0 to f - 1, counting a field whose column
  // would lie outside the table as 0.
  void sum_fits() const {
    if (!along_.empty()) return;
    along_.assign(5 * (m_ + 1), 0.0);
    const bool more = m_ > d_;
    const size_t reach = more ? m_ - d_ : d_ - m_;
    for (size_t k = 0; k <= reach; ++k) {
      const long delta = more ? -static_cast<long>(k) : static_cast<long>(k);
      double* sums = &along_[static_cast<size_t>(delta + 2) * (m_ + 1)];
      for (size_t f = 0; f < m_; ++f) {
        const long col = static_cast<long>(f) + delta;
        const bool inside = col >= 0 && col < static_cast<long>(d_);
        sums[f + 1] = sums[f] + (inside ? fit_of(f, static_cast<size_t>(col)) : 0.0);
      }
    }
  }
  double along(long delta, size_t f) const {
    return along_[static_cast<size_t>(delta + 2) * (m_ + 1) + f];
  }

  // The fit in column 0 of the first field restored (kept: the same for every candidate).
  double restored_fit(bool up) const {
    std::optional<double>& fit = up ? up_fit_ : down_fit_;
    if (!fit) {
      fit = up ? p_.fit(0, as_span(first_with_end())) : p_.fit(0, r_.field(0).subspan(2));
    }
    return *fit;
  }

  // The traces of a table offset moved by 2, undone where the record's own figures confirm
  // them and the repaired value fits better.
  void repair_first_field(Candidate& c, bool with_values) const {
    const size_t m = m_;
    const size_t d = d_;
    if (m == 0 || c.a.notes.empty() || c.column_of[0] != 0) return;
    const std::span<const uint8_t> first = r_.field(0);  // column 0 holds field 1 as stored
    int restored = 0;                                    // 1: offset up, 2: offset down
    if (m == d + 1 && c.a.dropped.size() == 1 && c.a.dropped[0] == m - 1) {
      // Offset up: the first two bytes of field 1 were read as the end of the stray last field.
      restored = 1;
    } else if (m + 1 == d && c.a.notes.back() == ColumnNote::kMissing && restorable_down()) {
      restored = 2;
    }
    if (restored == 0) {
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
    const double after = restored_fit(restored == 1);
    c.column_of[0] = -1;
    if (after >= before) {
      if (with_values) {
        if (m + 1 == d) c.stripped = as_string(first.first(2));
        c.a.values[0] = restored == 1 ? first_with_end() : as_string(first.subspan(2));
      }
      c.a.notes[0] = ColumnNote::kRestored;
      c.fits[0] = after;
      c.a.score += after - before;
    } else {
      c.a.notes[0] = ColumnNote::kCut;
    }
  }

  const ShapeProfile& p_;
  const DecodedRecord& r_;
  size_t m_, d_;
  uint32_t end_ = 0;  // the record's last end position, as the chunk's length gives it
  std::vector<double>& fits_;
  std::vector<double>& joins_;
  std::vector<double>& missing_;  // per column: the fit of an empty value
  std::vector<Cut>& cuts_;
  std::vector<std::optional<ValueFeatures>>& features_;
  std::vector<double>& pooled_;
  mutable std::optional<double> up_fit_, down_fit_;
  std::vector<ValueFeatures>& heads_;
  std::vector<ValueFeatures>& tails_;
  std::vector<double>& along_;
};

// Calls `each` with every set of steps that turns `m` fields into `d` columns: one or two steps
// of the kind the difference asks for, one anywhere in a short record, else near the ends.
template <class Each>
void for_each_step_set(size_t m, size_t d, Each&& each) {
  const bool more = m > d;
  const size_t diff = more ? m - d : d - m;
  const bool anywhere = diff == 1 && m <= kAnywhereFields;
  // Steps that remove a field (more fields than columns) or add a column (fewer).
  const Op one_a = more ? Op::kDrop : Op::kMissing;
  const Op one_b = more ? Op::kJoin : Op::kSplit;
  std::array<ShiftStep, 2 * (kAnywhereFields + 1)> singles{};
  size_t count = 0;
  for (size_t f = 0; f <= m; ++f) {
    if (!(anywhere || f < kNearEnd || f + kNearEnd > m)) continue;
    singles[count++] = {one_a, f};
    if (f < m) singles[count++] = {one_b, f};
  }
  if (diff == 1) {
    for (size_t i = 0; i < count; ++i) each(StepSet{{singles[i], {}}, 1});
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    for (size_t j = i; j < count; ++j) {
      const ShiftStep& a = singles[i];
      const ShiftStep& b = singles[j];
      // Two steps at one field: only a missing column may come twice, or before another step.
      if (a.field == b.field && !(a.op == Op::kMissing)) continue;
      // A join covers the field after it too.
      if (a.op == Op::kJoin && b.field == a.field + 1) continue;
      each(StepSet{{a, b}, 2});
    }
  }
}

// A set of steps with its score (or what it may score at most).
struct Scored {
  StepSet steps;
  double score;
  size_t made;      // the order they were made in, which settles equal scores
  size_t kept = 0;  // once built: where its column_of lies among those kept
};

bool disagree(std::span<const int> x, std::span<const int> y) {
  for (size_t f = 0; f < x.size(); ++f) {
    if (x[f] >= 0 && y[f] >= 0 && x[f] != y[f]) return true;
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

// What align() keeps from one record to the next.
struct AlignWork::Tables {
  SearchTables search;
  std::vector<Scored> bounds, all;
  std::vector<int> column_of;  // of each alignment built, one after another
  Candidate scratch, best;
};

AlignWork::AlignWork() : tables_(std::make_unique<Tables>()) {}
AlignWork::~AlignWork() = default;

std::optional<Alignment> Realigner::align(const DecodedRecord& record) const {
  AlignWork work;
  return align(record, work);
}

std::optional<Alignment> Realigner::align(const DecodedRecord& record, AlignWork& work) const {
  const size_t m = record.field_count();
  const size_t d = columns();
  if (!off_shape(m)) return std::nullopt;
  AlignWork::Tables& t = *work.tables_;
  Search search(profile_, record, t.search);
  // Every set of steps with what it may score at most, the best first; then the exact scores
  // of those that may come within kMinMargin of the best one: the others can be neither the
  // best nor the one that leaves it too little margin.
  std::vector<Scored>& bounds = t.bounds;
  bounds.clear();
  for_each_step_set(m, d, [&](const StepSet& steps) {
    const double bound = search.estimate(steps);
    if (bound > -std::numeric_limits<double>::infinity()) {
      bounds.push_back({steps, bound, bounds.size()});
    }
  });
  auto before = [](const Scored& x, const Scored& y) {
    return x.score > y.score || (x.score == y.score && x.made < y.made);
  };
  std::sort(bounds.begin(), bounds.end(), before);
  std::vector<Scored>& all = t.all;
  all.clear();
  // What each alignment built puts where is kept: the margin below reads it again.
  std::vector<int>& column_of = t.column_of;
  column_of.clear();
  Candidate& scratch = t.scratch;
  double top = -std::numeric_limits<double>::infinity();
  for (const Scored& b : bounds) {
    if (b.score + Search::kRounding < top - kMinMargin) break;
    if (!search.build(b.steps, false, scratch)) continue;
    all.push_back({b.steps, scratch.a.score, b.made, column_of.size()});
    column_of.insert(column_of.end(), scratch.column_of.begin(), scratch.column_of.end());
    top = std::max(top, scratch.a.score);
  }
  if (all.empty()) return std::nullopt;
  std::sort(all.begin(), all.end(), before);
  Candidate& best = t.best;
  search.build(all.front().steps, true, best);

  // The fields kept as they are must carry the alignment.
  ColumnsFit kept;
  for (size_t f = 0; f < best.column_of.size(); ++f) {
    const int col = best.column_of[f];
    if (col < 0) continue;
    kept.add(best.fits[static_cast<size_t>(col)], profile_.typical_fit(static_cast<size_t>(col)));
  }
  if (kept.values < 2 || 2 * kept.values < d || !kept.clear()) return std::nullopt;
  Alignment& a = best.a;
  a.margin = std::numeric_limits<double>::infinity();
  for (size_t i = 1; i < all.size(); ++i) {
    if (disagree(best.column_of, std::span<const int>(column_of).subspan(all[i].kept, m))) {
      a.margin = a.score - all[i].score;
      break;
    }
  }
  if (a.margin < kMinMargin) return std::nullopt;
  // Every stored byte outside the columns goes to the rest, a value the column plainly rejects
  // with them.
  CsvLine rest;
  if (!best.stripped.empty()) rest.add_field(best.stripped);
  for (size_t f : a.dropped) rest.add_field(record.field(f).data(), record.field(f).size());
  for (size_t c = 0; c < d; ++c) {
    const ColumnNote n = a.notes[c];
    if (n == ColumnNote::kIntact || n == ColumnNote::kMissing || a.values[c].empty()) continue;
    if (!profile_.rejects(c, ValueFeatures::of(as_span(a.values[c])))) continue;
    rest.add_field(a.values[c]);
    a.values[c].clear();
    a.notes[c] = ColumnNote::kRejected;
  }
  a.rest = rest.take();
  return std::move(a);
}

std::string Realigner::marker(const Alignment& a) const {
  std::string out;
  for (size_t c = 0; c < a.notes.size(); ++c) {
    if (a.notes[c] == ColumnNote::kIntact) continue;
    if (!out.empty()) out += ';';
    out += names_[c];
    out += ':';
    out += column_note_name(a.notes[c]);
  }
  for (size_t f : a.dropped) {
    if (!out.empty()) out += ';';
    out += '+';
    out += std::to_string(f + 1);
    out += ":dropped";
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
