// The form design: the design chunk found on the block grid, its text written to DESIGN.ASC.
//
// Design chunk: DESIGN_HEADER (crn:i32 bdsz:u16 allsz:u16 stamp:u16 ctype:i8 = 8, tag "TBWP")
// at a block start, then allsz body bytes: a leading part, the start marker FF 01 FF 01, the
// text with FF 01 as line end, ended by a zero byte (or the end of the body).
#include "extract/form_design.h"

#include <algorithm>
#include <cstring>

#include "dbfile/layout.h"
#include "extract/block_search.h"
#include "extract/text_file.h"
#include "platform/dos_path.h"

namespace kx {

bool is_design_header(std::span<const uint8_t> h) {
  return static_cast<int8_t>(byte_at(h, 10)) == kFormDesign && byte_at(h, 11) == 'T' &&
         byte_at(h, 12) == 'B' && byte_at(h, 13) == 'W' && byte_at(h, 14) == 'P';
}

namespace {

constexpr size_t kDesignHeaderSize = 15;
constexpr uint8_t kLineCode = 0x01;  // FF 01 ends a line; a lone 01 is a blank

bool is_letter(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Blanks what the design program uses as marks: 01 bytes, and one or two letters after ':'
// or '<' (a letter after a non-letter is kept).
void blank_marks(std::span<uint8_t> text) {
  const size_t n = text.size();
  auto letter_at = [&](size_t k) { return k < n && is_letter(text[k]); };
  for (size_t k = 0; k < n; ++k) {
    if (text[k] == kLineCode) text[k] = ' ';
    if ((text[k] == ':' || text[k] == '<') && letter_at(k + 1)) {
      text[k + 1] = ' ';
      if (letter_at(k + 2)) text[k + 2] = ' ';
    }
  }
}

void clear_write_buf(Run& run, size_t used) {
  std::fill_n(run.write_buf.begin(), std::min(used + 1, run.write_buf.size()), uint8_t{0});
}

}  // namespace

int16_t get_design(Run& run) {
  run.step_note = {};
  InputFile& in = *run.in_file;
  const std::optional<int64_t> block =
      find_block(in, run.file_length, kDesignHeaderSize, is_design_header);
  if (!block) {
    run.step_note.why = "no form design chunk in the file";
    return -1;
  }

  uint8_t header[kDesignHeaderSize] = {};
  in.read_at(*block, header, sizeof header);
  run.reporter->structure_found(
      {Structure::kFormDesign, *block, static_cast<int64_t>(kDesignHeaderSize) + u16le(header, 6)});
  // A body larger than the field buffer keeps its first bytes; what is not in the file is zero.
  const size_t body_len = std::min<size_t>(u16le(header, 6), run.field.size());
  std::fill_n(run.field.begin(), body_len, uint8_t{0});
  if (body_len > 0) in.read_at(*block + kDesignHeaderSize, run.field.data(), body_len);

  static constexpr uint8_t kMarker[4] = {0xFF, kLineCode, 0xFF, kLineCode};
  const auto body = std::span<const uint8_t>(run.field.data(), body_len);
  const auto hit = std::search(body.begin(), body.end(), std::begin(kMarker), std::end(kMarker));
  if (hit == body.end()) {
    run.step_note.why = "the form design chunk has no start marker";
    return -1;
  }
  const auto start = static_cast<uint16_t>((hit - body.begin()) + 4);
  return design_strip(run, start, static_cast<uint16_t>(body_len));
}

int16_t design_strip(Run& run, uint16_t i, uint16_t field_length) {
  const size_t end = std::min<size_t>(field_length, run.field.size());
  const uint8_t* f = run.field.data();
  size_t at = i;
  size_t len = 0;
  const size_t room = run.write_buf.empty() ? 0 : run.write_buf.size() - 1;
  while (at < end && f[at] != 0 && len < room) {
    const uint8_t next = at + 1 < end ? f[at + 1] : 0;
    if (f[at] == 0xFF && next == kLineCode) {
      run.write_buf[len++] = '\n';
      at += 2;
    } else {
      run.write_buf[len++] = f[at];
      at += 1;
    }
  }
  return write_design(run, static_cast<uint16_t>(len));
}

int16_t write_design(Run& run, uint16_t record_length) {
  const size_t len = std::min<size_t>(record_length, run.write_buf.size());
  TextOutput out(run, "DESIGN");
  bool written = false;
  if (out.file() != nullptr) {
    blank_marks(std::span<uint8_t>(run.write_buf.data(), len));
    const auto text = std::span<const uint8_t>(run.write_buf.data(), len);
    written = write_text(*out.file(), text, run.out.utf8);
  }
  clear_write_buf(run, len);
  return out.finish(written, Step::kDesign);
}

}  // namespace kx
