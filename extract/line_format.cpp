// Code page 437 to UTF-8 for output files, and the RFC 4180 record line.
#include "extract/line_format.h"

#include "platform/cp437.h"

namespace kx {

void append_cp437_as_utf8(std::string& out, const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = data[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      out.append(kCp437[b]);
    }
  }
}

std::string cp437_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  append_cp437_as_utf8(out, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return out;
}

void append_text(std::string& out, const uint8_t* data, size_t n, bool utf8) {
  if (utf8) {
    append_cp437_as_utf8(out, data, n);
  } else {
    out.append(reinterpret_cast<const char*>(data), n);
  }
}

void CsvLine::clear() {
  line_.clear();
  fields_ = 0;
  has_data_ = false;
}

size_t encode_cp437_as_utf8(const uint8_t* data, size_t n, uint8_t* out) {
  uint8_t* p = out;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = data[i];
    if (b < 0x80) {
      *p++ = b;
    } else {
      const std::string_view u = kCp437[b];
      for (char c : u) *p++ = static_cast<uint8_t>(c);
    }
  }
  return static_cast<size_t>(p - out);
}

size_t encode_csv_field(const uint8_t* data, size_t n, bool utf8, uint8_t* out) {
  uint8_t* p = out;
  *p++ = '"';
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = data[i];
    if (b == '"') {
      *p++ = '"';
      *p++ = '"';
    } else if (b < 0x80 || !utf8) {
      *p++ = b;
    } else {
      const std::string_view u = kCp437[b];
      for (char c : u) *p++ = static_cast<uint8_t>(c);
    }
  }
  *p++ = '"';
  return static_cast<size_t>(p - out);
}

void CsvLine::add_field(const uint8_t* data, size_t n) {
  const size_t at = line_.size();
  line_.resize(at + csv_field_bound(n, utf8_));
  auto* p = reinterpret_cast<uint8_t*>(line_.data()) + at;
  if (fields_ > 0) *p++ = ',';
  p += encode_csv_field(data, n, utf8_, p);
  line_.resize(static_cast<size_t>(p - reinterpret_cast<uint8_t*>(line_.data())));
  ++fields_;
  if (n > 0) has_data_ = true;
}

const std::string& CsvLine::finish() {
  line_.append("\r\n");
  return line_;
}

std::string csv_line(const std::vector<std::string>& fields, bool utf8) {
  CsvLine line(utf8);
  for (const std::string& f : fields) line.add_field(f);
  return line.finish();
}

std::string_view record_file_extension(const OutputOptions& out) {
  return out.csv ? std::string_view("csv") : std::string_view("STR");
}

}  // namespace kx
