// Column names, the survey and realigner, and the SQLite database set up around the scan.
#include "driver/table_outputs.h"

#include "extract/column_names.h"
#include "extract/shape_survey.h"
#include "platform/dos_path.h"

namespace kx {

TableOutputs::TableOutputs(Run& run, std::string options_text)
    : run_(run), options_text_(std::move(options_text)) {}

// The run outlives this object and holds plain pointers to its realigner, tally and database. They
// are withdrawn here too, for a run that ends without after_scan().
TableOutputs::~TableOutputs() {
  run_.realigner = nullptr;
  run_.realign_tally = nullptr;
  run_.record_sinks.clear();
}

bool TableOutputs::before_scan(std::string* error) {
  const OutputOptions& out = run_.out;
  const bool tables = out.csv || !out.sqlite.empty();
  // --realign alone sets nothing up: it needs a table to realign into, from --csv or --sqlite.
  if (!tables || !run_.in_file) return true;
  // A file without a readable name list gives an empty list, not an error.
  run_.field_names =
      read_field_name_list(*run_.in_file, run_.d_header).value_or(std::vector<std::string>());
  if (out.realign) {
    census_ = std::make_unique<ShapeCensus>(run_.field_names.size());
    // The survey is a pass over the records of its own, made before the scan, because the
    // realigner needs the table's shape before the first record is written.
    if (survey_shapes(run_, [this](const DecodedRecord& r) { census_->take(r); }).cancelled) {
      cancelled_ = true;  // no scan follows: nothing is set up for it
      return true;
    }
    const size_t dominant = census_->dominant();
    // Without a profile for the dominant shape no realigner is made, and realigned_fields below is
    // 0.
    if (const ShapeProfile* profile = census_->profile(dominant)) {
      realigner_ = std::make_unique<Realigner>(*profile, column_names(run_.field_names, dominant));
      run_.realigner = realigner_.get();
      run_.realign_tally = &tally_;
    }
  }
  if (!out.sqlite.empty()) {
    SqliteSink::Setup setup;
    setup.field_names = run_.field_names;
    setup.realigned_fields = realigner_ ? realigner_->columns() : 0;
    // The database is renamed into place at the end: a name that is the file being salvaged
    // (by any link) would replace it.
    if (run_.files.is_read_source(out.sqlite)) {
      *error = out.sqlite + ": is the database being read; give the SQLite file a name of its own";
      return false;
    }
    sqlite_ = SqliteSink::create(out.sqlite, std::move(setup), error);
    if (!sqlite_) return false;
    // Registered only once creation has succeeded; the run borrows the pointer while sqlite_ keeps
    // ownership.
    run_.record_sinks.push_back(sqlite_.get());
  }
  return true;
}

// Returns the text of an output file as UTF-8, or an empty string when its path cannot be built or
// the file does not open.
std::string TableOutputs::read_back(const char* base, const char* ext) {
  const std::optional<std::string> path =
      output_file_path(run_.drive, run_.dir, base, ext, output_path_max(run_));
  if (!path) return {};
  std::unique_ptr<InputFile> in = run_.files.open_read(*path);
  if (!in) return {};
  std::string text(static_cast<size_t>(std::max<int64_t>(in->size(), 0)), '\0');
  // Cut to the bytes really read: a size of 500 with 480 read leaves 480 characters, with no zero
  // bytes at the end.
  text.resize(in->read_at(0, reinterpret_cast<uint8_t*>(text.data()), text.size()));
  // The database holds UTF-8: a file already converted by --utf8 stays as it is.
  return run_.out.utf8 ? text : cp437_text(text);
}

bool TableOutputs::after_scan(bool completed, std::string* error) {
  // The run lets go of the sinks and the realigner first, whether or not there is a database to
  // complete.
  run_.record_sinks.clear();
  run_.realigner = nullptr;
  run_.realign_tally = nullptr;
  if (!sqlite_) return true;
  // A stopped scan keeps what it found, as the record files do; the salvage table says so.
  sqlite_->add_salvage("scan complete", completed ? "yes" : "no");
  // Read back only when this run wrote the file, so that a DESIGN.ASC left by an earlier run does
  // not get into the database.
  if (design_written_) sqlite_->set_design(read_back("DESIGN", "ASC"));
  if (programming_written_) sqlite_->set_programming(read_back("PROGRAM", "ASC"));
  sqlite_->add_salvage("database", run_.files.spelt_path(run_.name_ptr));
  sqlite_->add_salvage("database size", std::to_string(run_.file_length));
  sqlite_->add_salvage("options", options_text_);
  sqlite_->add_salvage("records written", std::to_string(run_.num_data_recs));
  int64_t rows = 0;
  for (const auto& [fields, n] : sqlite_->rows()) rows += n;
  sqlite_->add_salvage("database rows", std::to_string(rows));
  sqlite_->add_salvage("field names", std::to_string(run_.field_names.size()));
  int64_t realigned = 0;
  for (const auto& [fields, shape] : tally_.by_fields) realigned += shape.realigned;
  sqlite_->add_salvage("realigned", std::to_string(realigned));
  sqlite_->add_salvage("program version", std::string("KALDERIX ") + KX_VERSION);
  // Comes after every salvage row and text, since closing completes the database.
  if (!sqlite_->close()) {
    *error = sqlite_->error();
    return false;
  }
  return true;
}

std::string output_options_text(const OutputOptions& out, bool gen_dump) {
  std::string text;
  // Puts a space before every word but the first, so CSV without a header row and with -g gives
  // "--csv --no-header -g".
  auto add = [&](const std::string& word) { text += (text.empty() ? "" : " ") + word; };
  if (out.utf8) add("--utf8");
  if (out.csv) add("--csv");
  if (out.csv && !out.header) add("--no-header");
  if (!out.sqlite.empty()) add("--sqlite " + out.sqlite);
  if (out.realign) add("--realign");
  if (gen_dump) add("-g");
  return text;
}

std::vector<std::string> realign_summary(const RealignTally& tally, size_t dominant) {
  std::vector<std::string> lines;
  // One line per off shape. With a dominant shape of 27, a shape of 28 fields with 12 realigned, 3
  // left and no places noted reads "records of 28 fields: 12 realigned into 27 fields, 3 left as
  // they are".
  for (const auto& [fields, shape] : tally.by_fields) {
    std::string line = "records of " + std::to_string(fields) +
                       " fields: " + std::to_string(shape.realigned) + " realigned into " +
                       std::to_string(dominant) + " fields";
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
    lines.push_back(line);
  }
  return lines;
}

}  // namespace kx
