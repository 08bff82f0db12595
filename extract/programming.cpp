// The field programming: the programming chunk through the chunk index, PROGRAM.ASC.
//
// Programming chunk (chunk index entry DF_HEADER.formula_loc): an item list chunk of ctype 9,
// item k the program text of slot k. PROGRAM.ASC holds one line per item. A text larger than
// write_buf goes to the file in several writes, so nothing is ever cut.
#include "extract/programming.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "dbfile/chunk_index.h"
#include "dbfile/layout.h"
#include "extract/indexed_chunk.h"
#include "extract/text_file.h"
#include "platform/dos_path.h"

namespace kx {

namespace {

constexpr uint8_t kRefLead = 0xFF;
constexpr uint8_t kRefField = 0xFD;
constexpr uint8_t kRefHigh = 0x01;

std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The text of PROGRAM.ASC gathered in write_buf; a full buffer is written out before more is
// added. The first failed write is kept and later writes are not tried.
class ProgramText {
 public:
  ProgramText(Run& run, OutputFile& out) : run_(run), out_(out) {}
  ~ProgramText() { std::fill_n(run_.write_buf.begin(), used_, uint8_t{0}); }

  void append(std::string_view text) {
    if (run_.write_buf.empty()) {  // no buffer reserved: the text goes straight out
      if (!failed_) failed_ = !write_text(out_, as_bytes(text), run_.out.utf8);
      return;
    }
    while (!text.empty()) {
      if (used_ == run_.write_buf.size() && !flush()) return;
      const size_t n = std::min(text.size(), run_.write_buf.size() - used_);
      std::memcpy(run_.write_buf.data() + used_, text.data(), n);
      used_ += n;
      text.remove_prefix(n);
    }
  }

  bool flush() {
    if (failed_) return false;
    if (used_ > 0) {
      failed_ =
          !write_text(out_, std::span<const uint8_t>(run_.write_buf.data(), used_), run_.out.utf8);
      std::fill_n(run_.write_buf.begin(), used_, uint8_t{0});
      used_ = 0;
    }
    return !failed_;
  }

 private:
  Run& run_;
  OutputFile& out_;
  size_t used_ = 0;
  bool failed_ = false;
};

void append_name(std::string& line, const P_FIELD& entry) {
  const char* name = entry.field_name;
  line.append(name, std::find(name, name + sizeof entry.field_name, '\0'));
}

}  // namespace

std::string program_strip(std::span<const uint8_t> item, int8_t dfver,
                          const std::vector<P_FIELD>& catalogue, int16_t num_of_fields) {
  std::string line;
  const size_t len = item.size();
  if (dfver != 5) {
    const auto end = std::find(item.begin(), item.end(), uint8_t{0});
    line.assign(item.begin(), end);
    line += '\n';
    return line;
  }
  auto at = [&](size_t p) -> uint8_t { return p < len ? item[p] : 0; };
  const size_t search = std::min<size_t>(std::max<int16_t>(num_of_fields, 0), catalogue.size());
  uint16_t id = 0;  // an FF without FD refers to the text's last id
  for (size_t p = 0; p < len;) {
    if (item[p] != kRefLead) {
      if (item[p] != 0) line += static_cast<char>(item[p]);
      ++p;
      continue;
    }
    if (at(p + 1) == kRefField) id = at(p + 2);
    size_t ref_len = 4;
    if (at(p + 3) == kRefHigh) {
      id = static_cast<uint16_t>(id + 256);
      ref_len = 5;
    }
    for (size_t k = 0; k < search; ++k) {
      if (catalogue[k].id_set && catalogue[k].field_id == id) {
        append_name(line, catalogue[k]);
        break;
      }
    }
    p += ref_len;
  }
  line += '\n';
  return line;
}

int16_t read_programming(Run& run) {
  run.step_note = {};
  InputFile& in = *run.in_file;
  const DF_HEADER dh = DF_HEADER::decode(run.d_header);
  const std::optional<int64_t> chunk = indexed_chunk(run, dh.formula_loc);
  if (!chunk) {
    run.step_note.why = "the chunk index does not lead to the programming chunk";
    return 0;
  }

  uint8_t head[kCheadSize] = {};
  in.read_at(*chunk, head, sizeof head);
  if (run.c_header.size() >= kCheadSize) {
    std::copy(std::begin(head), std::end(head), run.c_header.begin());
  }
  const CHEAD h = CHEAD::decode(head);
  if (h.ctype != kProgramming || h.bdsz > kMaxChunkSize || h.allsz > kMaxChunkSize ||
      h.offset > kMaxOffset) {
    run.step_note.why = "the programming chunk's header is implausible";
    return 0;
  }
  // Only a chunk that passes is the programming: what the index points at otherwise is not.
  run.reporter->structure_found({Structure::kProgramming, *chunk, kCheadSize + int64_t{h.allsz}});
  ItemReader items;
  try {
    if (!items.open(in, *chunk, h.offset)) {
      run.step_note.why = "the programming chunk's item table cannot be read";
      return 0;
    }
  } catch (const std::bad_alloc&) {  // the offset table (at most 4,000 bytes)
    run.step_note.why = "no memory for the programming chunk's item table";
    run.reporter->no_memory(Step::kProgramming);
    return 0;
  }
  // The lengths are all known from the table: a negative one means nothing is written, so it
  // is found before the file is made.
  if (items.first_negative() < items.count()) {
    run.step_note.why = "a programming item has a negative length";
    return 0;
  }

  TextOutput out(run, "PROGRAM");
  bool written = false;
  if (out.file() != nullptr) {
    const auto n = static_cast<int16_t>(items.count());
    ProgramText text(run, *out.file());
    for (unsigned k = 0; k < items.count(); ++k) {
      const long len = items.next(run.field.data(), run.field.size());
      if (len <= 0 || run.field[0] == 0) {
        text.append("\n");
      } else {
        const auto item = std::span<const uint8_t>(run.field.data(), static_cast<size_t>(len));
        text.append(program_strip(item, dh.dfver, run.p_field, n));
      }
      std::fill_n(run.field.begin(), std::max<long>(len, 0), uint8_t{0});
    }
    written = text.flush();
  }
  if (out.finish(written, Step::kProgramming) != 0) {
    run.flag = kFailed;
    return -1;
  }
  return 0;
}

}  // namespace kx
