// Counting and rendering of the batch summary (text for standard error, JSON for --json).
#include "extract/summary.h"

#include <algorithm>
#include <cstdio>

#include "platform/cp437.h"
#include "platform/host_names.h"

namespace kx {

namespace {

// Indexed by the numeric value of SkipReason, so the order here has to follow the enum. A new
// reason needs its words added at the same position, here and in the key table below; a forgotten
// entry still compiles and leaves an empty text.
constexpr std::array<std::string_view, kSkipReasonCount> kReasonText = {
    "implausible header", "no fields", "negative length", "all fields empty", "too large"};
// These go into the JSON between bare quotes, without passing through json_string, so a key must
// stay plain ASCII with no quote or backslash in it.
constexpr std::array<std::string_view, kSkipReasonCount> kReasonKey = {
    "implausible_header", "no_fields", "negative_length", "all_fields_empty", "too_large"};

void append_u_escape(std::string& out, unsigned unit) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", unit & 0xFFFFu);
  out.append(buf);
}

// JSON escapes hold 16 bits, so a code point above U+FFFF is split into a surrogate pair. For
// U+1F600, v is 0xF600: its upper bits give 0xD800 + 0x3D = D83D and its low ten bits give 0xDC00
// + 0x200 = DE00.
void append_code_point(std::string& out, char32_t cp) {
  if (cp >= 0x10000) {
    const unsigned v = static_cast<unsigned>(cp) - 0x10000;
    append_u_escape(out, 0xD800 + (v >> 10));
    append_u_escape(out, 0xDC00 + (v & 0x3FF));
  } else {
    append_u_escape(out, static_cast<unsigned>(cp));
  }
}

// Writes all four keys whatever the outcome, with an empty string where there is no file or
// reason. The caller has already written the key and its colon.
void step_json(std::string& out, const StepResult& step) {
  out.append("{\"requested\":").append(step.requested ? "true" : "false");
  out.append(",\"written\":").append(step.written ? "true" : "false");
  out.append(",\"file\":").append(json_string(step.file));
  out.append(",\"why\":").append(json_string(step.why)).append("}");
}

// Offset 0 is a real position, so only a negative value, the mark for unknown, turns into null.
std::string offset_json(int64_t offset) {
  return offset < 0 ? "null" : std::to_string(offset);
}

}  // namespace

// A step that was not requested says just that, whatever its other members hold. dry_run changes
// the wording of the written case alone, and an empty file or reason leaves the parentheses out.
void step_text(std::string& out, std::string_view name, const StepResult& step, bool dry_run) {
  out.append(name);
  if (!step.requested) {
    out.append(": not requested\n");
  } else if (step.written) {
    out.append(dry_run ? ": would be written" : ": written");
    if (!step.file.empty()) out.append(" (").append(escape_controls(step.file)).append(")");
    out.append("\n");
  } else {
    out.append(": not written");
    if (!step.why.empty()) out.append(" (").append(escape_controls(step.why)).append(")");
    out.append("\n");
  }
}

// There is no range check here or in skip_reason_key: the value must be below kSkipReasonCount.
std::string_view skip_reason_text(SkipReason reason) {
  return kReasonText[static_cast<size_t>(reason)];
}
std::string_view skip_reason_key(SkipReason reason) {
  return kReasonKey[static_cast<size_t>(reason)];
}

// Names are compared byte for byte. A file not met before goes to the end with a count of 1 and
// unknown offsets, which keeps `files` in the order first written.
void Summary::add_record(std::string_view file) {
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    if (it->file == file) {
      ++it->records;
      return;
    }
  }
  files.push_back({std::string(file), 1});
}

// Summed afresh from the files on each call, so it cannot drift from the per-file counts. Lines in
// lost_lines are not part of it.
int64_t Summary::records() const {
  int64_t n = 0;
  for (const OutputCount& f : files) n += f.records;
  return n;
}

int64_t Summary::skipped_total() const {
  int64_t n = 0;
  for (int64_t v : skipped) n += v;
  return n;
}

// Sorts a copy, because `files` itself has to stay in the order first written. The stable sort is
// what keeps files with equal counts in that order.
std::vector<OutputCount> Summary::files_by_count() const {
  std::vector<OutputCount> sorted = files;
  std::stable_sort(sorted.begin(), sorted.end(), [](const OutputCount& a, const OutputCount& b) {
    return a.records > b.records;
  });
  return sorted;
}

// Counts are added to what the summary already holds, so handing over the same results twice would
// count them twice.
void add_scan_results(Summary& s, const RecordStats& stats,
                      const std::vector<OutputFileTotals>& totals, int64_t lost_lines) {
  s.data_requested = true;
  s.blocks_examined += stats.blocks;
  s.add_skip(SkipReason::kNoFields, stats.no_fields);
  s.add_skip(SkipReason::kNegativeLength, stats.negative_length);
  s.add_skip(SkipReason::kAllEmpty, stats.all_empty);
  s.add_skip(SkipReason::kTooLarge, stats.too_large);
  s.lost_lines += lost_lines;
  // Totals are merged by path: a file already listed with 40 records and now reported with 60
  // lines ends at 100. A new entry starts with unknown offsets, which add_provenance can fill in
  // afterwards.
  for (const OutputFileTotals& t : totals) {
    auto it = std::find_if(s.files.begin(), s.files.end(),
                           [&](const OutputCount& f) { return f.file == t.path; });
    if (it == s.files.end()) {
      s.files.push_back({t.path, t.lines_written});
    } else {
      it->records += t.lines_written;
    }
  }
}

// Unlike add_scan_results, this replaces the earlier values instead of adding to them. Call it
// once the files are listed: a span whose file is not in `s` is passed over, and a file without a
// span keeps its offsets of -1.
void add_provenance(Summary& s, const Provenance& p) {
  s.regions = p.regions();
  s.largest_regions = p.largest_regions(kRegionsNamed);
  s.region_count = p.region_count();
  s.skipped_at = p.skipped_offsets();
  s.skipped_not_listed = p.skipped_not_listed();
  for (const FileSpan& span : p.files()) {
    for (OutputCount& f : s.files) {
      if (f.file == span.file) {
        f.first_offset = span.first_offset;
        f.last_offset = span.last_offset;
      }
    }
  }
}

std::string summary_text(const Summary& s) {
  std::string out;
  // Names go to a terminal as often as to a log: a control byte in one shows as \xHH.
  out.append("kalderix: ").append(escape_controls(s.database));
  if (s.cancelled) out.append(": CANCELLED with ").append(s.cancelled_by);
  // The damage map is written even in a dry run, so the heading makes an exception for it when it
  // was asked for.
  if (s.dry_run) {
    out.append(s.map.requested ? ": dry run, no file written but the damage map"
                               : ": dry run, no file written");
  }
  out.append("\n");
  step_text(out, "DESIGN.ASC", s.design, s.dry_run);
  step_text(out, "PROGRAM.ASC", s.programming, s.dry_run);
  if (!s.data_requested) {
    out.append("Data records: not requested\n");
  } else {
    const std::vector<OutputCount> sorted = s.files_by_count();
    out.append("Data records: ").append(std::to_string(s.records()));
    out.append(sorted.size() == 1 ? " in 1 file\n"
                                  : " in " + std::to_string(sorted.size()) + " files\n");
    // The widest count sets the column so that the numbers line up on the right: with counts of
    // 1200 and 35 the width is 4, and 35 gets two more spaces in front. Starting at 1 covers an
    // empty list.
    size_t width = 1;
    for (const OutputCount& f : sorted) width = std::max(width, std::to_string(f.records).size());
    for (const OutputCount& f : sorted) {
      const std::string n = std::to_string(f.records);
      out.append("  ").append(width - n.size(), ' ').append(n).append("  ");
      out.append(escape_controls(f.file));
      out.append("\n");
    }
  }
  for (const std::string& line : s.table_lines) out.append(line).append("\n");
  // A database that was written has its line above; one that was not says why.
  if (s.sqlite.requested && !s.sqlite.written) step_text(out, "SQLite database", s.sqlite);
  // Said even when it is 0 and even without a data scan: a loss is never hidden.
  out.append("Candidate blocks skipped: ").append(std::to_string(s.skipped_total()));
  out.append("\n");
  // Without a data scan the breakdown would be nothing but zeros, so only the total above is
  // given.
  if (s.data_requested) {
    for (int r = 0; r < kSkipReasonCount; ++r) {
      out.append("  ").append(kReasonText[r]).append(": ");
      out.append(std::to_string(s.skipped[r])).append("\n");
    }
  }
  if (s.region_count > 0) {
    out.append("Damaged regions: ").append(std::to_string(s.region_count));
    // The addition appears only when some regions go unnamed: 5 regions with 3 kept as largest
    // give "Damaged regions: 5, the 3 largest:", while 2 regions give just "Damaged regions: 2".
    if (s.region_count > static_cast<int64_t>(s.largest_regions.size())) {
      out.append(", the ").append(std::to_string(s.largest_regions.size())).append(" largest:");
    }
    out.append("\n");
    for (const DamagedRegion& r : s.largest_regions) {
      out.append("  ").append(region_text(r)).append("\n");
    }
  }
  // dry_run is not passed on, since the map really is written in a dry run and "would be written"
  // would be untrue.
  if (s.map.requested) step_text(out, "Damage map", s.map);
  if (s.lost_lines > 0) {
    out.append("Lines lost to a failed write: ").append(std::to_string(s.lost_lines)).append("\n");
  }
  if (s.source_changed) {
    out.append(
        "The database file changed while it was read (its size or modification time): what was "
        "read after the change may be wrong.\n");
  }
  if (!s.failure.empty()) out.append("Stopped: ").append(escape_controls(s.failure)).append("\n");
  if (s.cancelled) {
    out.append("Run cancelled: the files hold every record written before the stop.\n");
  }
  return out;
}

// The object is put together by hand, each later member bringing its own leading comma, so an
// optional one can be left out without upsetting its neighbours. The keys dry_run, tables,
// realignment and repaired are absent when they do not apply, and a reader must allow for that.
std::string summary_json(const Summary& s) {
  std::string out = "{\"database\":";
  out.append(json_string(s.database));
  if (s.dry_run) out.append(",\"dry_run\":true");
  out.append(",\"cancelled\":").append(s.cancelled ? "true" : "false");
  out.append(",\"exit_status\":").append(std::to_string(s.exit_status));
  out.append(",\"failure\":").append(json_string(s.failure));
  if (!s.table_lines.empty()) {
    out.append(",\"tables\":[");
    for (size_t i = 0; i < s.table_lines.size(); ++i) {
      out.append(i > 0 ? "," : "").append(json_string(s.table_lines[i]));
    }
    out.append("]");
  }
  out.append(",\"source_changed\":").append(s.source_changed ? "true" : "false");
  out.append(",\"design\":");
  step_json(out, s.design);
  out.append(",\"programming\":");
  step_json(out, s.programming);
  // The object opened here stays open through the files, skips, repairs, regions and skipped
  // offsets; the second brace after not_listed closes it. A member added before that point becomes
  // part of "data".
  out.append(",\"data\":{\"requested\":").append(s.data_requested ? "true" : "false");
  out.append(",\"blocks_examined\":").append(std::to_string(s.blocks_examined));
  out.append(",\"records\":").append(std::to_string(s.records()));
  out.append(",\"table_fields\":").append(std::to_string(s.table_fields));
  if (s.realign_requested) {
    out.append(",\"realignment\":[");
    for (size_t i = 0; i < s.realignment.size(); ++i) {
      const RealignCount& r = s.realignment[i];
      out.append(i > 0 ? ",{" : "{").append("\"fields\":").append(std::to_string(r.fields));
      out.append(",\"realigned\":").append(std::to_string(r.realigned));
      out.append(",\"left\":").append(std::to_string(r.left));
      out.append(",\"own_table\":").append(r.own_table ? "true" : "false");
      out.append(",\"before_shape_known\":").append(std::to_string(r.early)).append("}");
    }
    out.append("]");
  }
  out.append(",\"lost_lines\":").append(std::to_string(s.lost_lines));
  out.append(",\"files\":[");
  bool first = true;
  // Same order as in the text summary, largest count first, not the order of writing.
  for (const OutputCount& f : s.files_by_count()) {
    if (!first) out.push_back(',');
    first = false;
    out.append("{\"file\":").append(json_string(f.file));
    out.append(",\"records\":").append(std::to_string(f.records));
    out.append(",\"first_offset\":").append(offset_json(f.first_offset));
    out.append(",\"last_offset\":").append(offset_json(f.last_offset)).append("}");
  }
  out.append("],\"skipped\":{\"total\":").append(std::to_string(s.skipped_total()));
  // The total comes first in the object, so every reason can begin with a comma. Reasons with a
  // count of 0 are listed too.
  for (int r = 0; r < kSkipReasonCount; ++r) {
    out.append(",\"").append(kReasonKey[r]).append("\":").append(std::to_string(s.skipped[r]));
  }
  out.append("}");
  if (s.repair) {
    out.append(",\"repaired\":{\"total\":").append(std::to_string(s.repairs.repaired));
    for (int k = 0; k < kRepairKindCount; ++k) {
      out.append(",\"").append(repair_kind_name(static_cast<RepairKind>(k))).append("\":");
      out.append(std::to_string(s.repairs.by_kind[static_cast<size_t>(k)]));
    }
    out.append(",\"not_tried\":").append(std::to_string(s.repairs.not_tried)).append("}");
  }
  out.append(",\"damaged_regions\":{\"count\":").append(std::to_string(s.region_count));
  out.append(",\"listed\":[");
  first = true;
  // Lists the regions kept, not just the largest few that the text names; "count" is reported
  // separately from this list.
  for (const DamagedRegion& r : s.regions) {
    if (!first) out.push_back(',');
    first = false;
    out.append("{\"first\":").append(std::to_string(r.first));
    out.append(",\"end\":").append(std::to_string(r.end));
    out.append(",\"candidates\":").append(std::to_string(r.candidates()));
    out.append(",\"reasons\":{");
    bool first_reason = true;
    for (int k = 0; k < kSkipReasonCount; ++k) {
      // Reasons that did not occur in the region are left out, so the index cannot tell whether a
      // comma is due; first_reason does. With only two all-empty candidates the result is
      // {"all_fields_empty":2}.
      if (r.by_reason[static_cast<size_t>(k)] == 0) continue;
      if (!first_reason) out.push_back(',');
      first_reason = false;
      out.append("\"").append(kReasonKey[k]).append("\":");
      out.append(std::to_string(r.by_reason[static_cast<size_t>(k)]));
    }
    out.append("}}");
  }
  out.append("]},\"skipped_offsets\":{\"listed\":[");
  first = true;
  for (const SkippedAt& k : s.skipped_at) {
    if (!first) out.push_back(',');
    first = false;
    out.append("{\"offset\":").append(std::to_string(k.offset));
    out.append(",\"reason\":\"").append(kReasonKey[static_cast<size_t>(k.reason)]).append("\"}");
  }
  // The first brace ends skipped_offsets, the second ends "data"; map and sqlite then follow at
  // the top level.
  out.append("],\"not_listed\":").append(std::to_string(s.skipped_not_listed)).append("}}");
  out.append(",\"map\":");
  step_json(out, s.map);
  out.append(",\"sqlite\":");
  step_json(out, s.sqlite);
  out.append("}\n");
  return out;
}

// Each pass handles one character and moves i past exactly the bytes it used, so any input, an
// empty one included, ends in a complete literal.
std::string json_string(std::string_view bytes) {
  std::string out = "\"";
  size_t i = 0;
  while (i < bytes.size()) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would compare as negative and
    // be taken for control bytes.
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b == '"' || b == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(b));
      ++i;
    } else if (b < 0x20 || b == 0x7F) {
      switch (b) {
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        default:
          append_u_escape(out, b);
      }
      ++i;
    } else if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
    } else {
      // A well-formed UTF-8 character stands for itself; any other byte is code page 437.
      const int len = utf8_length(b);
      char32_t cp = 0;
      if (len > 1 && i + len <= bytes.size() && decode_utf8(bytes.substr(i, len), cp)) {
        i += len;
      } else {
        decode_utf8(kCp437[b], cp);
        ++i;
      }
      append_code_point(out, cp);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace kx
