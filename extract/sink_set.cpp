// The sinks of a run: the name list, the realignment and the SQLite database around the scan.
#include "extract/sink_set.h"

#include "extract/column_names.h"
#include "platform/host_names.h"

namespace kx {

SinkSet::SinkSet(Run& run, std::string options_text)
    : run_(run), options_text_(std::move(options_text)) {}

bool SinkSet::open(std::string* error) {
  const OutputOptions& out = run_.out;
  // The name list serves the CSV and database columns, so --realign alone does not have it read.
  const bool tables = out.csv || !out.sqlite.empty();
  if (!tables || !run_.in_file) return true;
  // A list that cannot be read is no failure: the names stay empty and the run goes on with 0
  // named fields.
  run_.field_names =
      read_field_name_list(*run_.in_file, run_.d_header).value_or(std::vector<std::string>());
  if (out.sqlite.empty()) return true;
  SqliteSink::Setup setup;
  setup.field_names = run_.field_names;
  setup.realigned = out.realign;
  setup.repaired_column = out.repair;
  // --sqlite names a host file, as --map does: the services take it as a path of their own.
  sqlite_ = SqliteSink::create(run_.files, name_from_host(out.sqlite), std::move(setup), error);
  // After a failure the pointer stays null, and attach() and close() then behave as if no database
  // had been asked for.
  return sqlite_ != nullptr;
}

void SinkSet::attach(Placer& placer) {
  placer.set_named_fields(run_.field_names.size());
  // Realignment needs an output that shows it. The test is on the database itself, not the option,
  // so one that could not be created does not count.
  if (run_.out.realign && (run_.out.csv || sqlite_)) {
    placer.realign(run_.field_names, run_.files, run_.out.threads);
  }
  if (sqlite_) placer.add_sink(*sqlite_);
  for (RecordSink* sink : extra_) placer.add_sink(*sink);
}

bool SinkSet::close(const Placer& placer, bool completed, std::string* error) {
  // Also taken when open() failed to create the database; that error was reported there and is not
  // repeated here.
  if (!sqlite_) return true;
  // A stopped scan keeps what it found, as the record files do; the salvage table says so.
  sqlite_->add_salvage("scan complete", completed ? "yes" : "no");
  // The database holds UTF-8: a text already converted by --utf8 stays as it is.
  if (!design_.empty()) sqlite_->set_design(run_.out.utf8 ? design_ : cp437_text(design_));
  if (!programming_.empty()) {
    sqlite_->set_programming(run_.out.utf8 ? programming_ : cp437_text(programming_));
  }
  sqlite_->add_salvage("database", run_.files.spelt_path(run_.name_ptr));
  sqlite_->add_salvage("database size", std::to_string(run_.file_length));
  sqlite_->add_salvage("options", options_text_);
  sqlite_->add_salvage("records written", std::to_string(run_.num_data_recs));
  // The sink counts its rows by the number of fields each record was stored with: 700 rows of 12
  // fields and 5 of 11 make 705.
  int64_t rows = 0;
  for (const auto& [fields, n] : sqlite_->rows()) rows += n;
  sqlite_->add_salvage("database rows", std::to_string(rows));
  sqlite_->add_salvage("field names", std::to_string(run_.field_names.size()));
  int64_t realigned = 0;
  for (const auto& [fields, shape] : placer.tally().by_fields) realigned += shape.realigned;
  sqlite_->add_salvage("realigned", std::to_string(realigned));
  // This entry exists only with --repair, whereas the realigned count above is written in every
  // database, as 0 when nothing was shifted.
  if (run_.out.repair) sqlite_->add_salvage("repaired", std::to_string(run_.repairs.repaired));
  sqlite_->add_salvage(kProgramVersionKey, std::string(kProgramVersionPrefix) + KX_VERSION);
  // The shape and all salvage entries must be in place before the sink's close(), which picks the
  // table to rename to records by this shape and writes the entries out.
  sqlite_->set_table_shape(placer.table_shape());
  if (!sqlite_->close()) {
    *error = sqlite_->error();
    return false;
  }
  return true;
}

// The words come in a fixed order, whatever order they were typed in: CSV without a header,
// realigned and with gen_dump set gives "--csv --no-header --realign -g".
std::string output_options_text(const OutputOptions& out, bool gen_dump) {
  std::string text;
  auto add = [&](const std::string& word) { text += (text.empty() ? "" : " ") + word; };
  if (out.utf8) add("--utf8");
  if (out.csv) add("--csv");
  // The header choice concerns CSV alone, so it is left out when no CSV is written.
  if (out.csv && !out.header) add("--no-header");
  if (!out.sqlite.empty()) add("--sqlite " + out.sqlite);
  if (out.realign) add("--realign");
  if (out.repair) add("--repair");
  if (gen_dump) add("-g");
  return text;
}

// For a 12-field table, a shape of 11 fields with 7 realigned, 2 left, 2 early and no places noted
// reads "records of 11 fields: 7 realigned into 12 fields, 2 left as they are (2 written before
// the table's shape was known)".
std::vector<std::string> realign_summary(const RealignTally& tally) {
  std::vector<std::string> lines;
  const std::string into = " into " + std::to_string(tally.table_fields) + " fields";
  for (const auto& [fields, shape] : tally.by_fields) {
    std::string line = "records of " + std::to_string(fields) + " fields: ";
    // A shape with a table of its own gets its reason in place of the places and the early count,
    // hence the early continue.
    if (shape.own_table) {
      line += "0 realigned, " + std::to_string(shape.left) +
              " left as they are (at least half as many as the table's " +
              std::to_string(tally.table_fields) + "-field records: a table of their own)";
      lines.push_back(line);
      continue;
    }
    line += std::to_string(shape.realigned) + " realigned" + into;
    if (!shape.where.empty()) {
      line += " (";
      bool first = true;
      for (const auto& [where, n] : shape.where) {
        line += (first ? "" : ", ") + std::to_string(n) + " " + where;
        first = false;
      }
      line += ")";
    }
    line += ", " + std::to_string(shape.left) + " left as they are";
    if (shape.early > 0) {
      line += " (" + std::to_string(shape.early) + " written before the table's shape was known)";
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace kx
