// The RFC 4180 record line, and text appended as it is or in UTF-8.
#include "extract/line_format.h"

#include <cstring>

#include "platform/cp437.h"

namespace kx {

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

namespace {

// The bytes of a field as the CSV line holds them (not in UTF-8) between its quotes, a run at a
// time to `put(from, n)`: each run up to and with a quote, then that quote again, and the rest.
// A long field is one or a few copies.
template <class Put>
void put_quoted_runs(const uint8_t* data, size_t n, Put&& put) {
  const uint8_t* from = data;
  const uint8_t* const end = data + n;
  while (from < end) {
    const auto* quote = static_cast<const uint8_t*>(std::memchr(from, '"', end - from));
    const uint8_t* to = quote != nullptr ? quote + 1 : end;
    put(from, static_cast<size_t>(to - from));
    if (quote != nullptr) put(quote, 1);
    from = to;
  }
}

}  // namespace

size_t counted_csv_field_room(std::span<const uint8_t> value) {
  size_t room = 3;
  put_quoted_runs(value.data(), value.size(), [&](const uint8_t*, size_t k) { room += k; });
  return room;
}

size_t encode_csv_field(const uint8_t* data, size_t n, bool utf8, uint8_t* out) {
  uint8_t* p = out;
  *p++ = '"';
  if (!utf8 && n >= 64) {
    put_quoted_runs(data, n, [&](const uint8_t* from, size_t k) {
      std::memcpy(p, from, k);
      p += k;
    });
    *p++ = '"';
    return static_cast<size_t>(p - out);
  }
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = data[i];
    if (b == '"') {
      *p++ = '"';
      *p++ = '"';
    } else if (!utf8) {
      *p++ = b;
    } else {
      p += put_cp437_as_utf8(b, p);
    }
  }
  *p++ = '"';
  return static_cast<size_t>(p - out);
}

void CsvLine::add_field(const uint8_t* data, size_t n) {
  if (!utf8_) {
    // Appended a run at a time: the line is never grown past what it holds.
    line_.reserve(line_.size() + n + 3);
    if (fields_ > 0) line_ += ',';
    line_ += '"';
    put_quoted_runs(data, n, [&](const uint8_t* from, size_t k) {
      line_.append(reinterpret_cast<const char*>(from), k);
    });
    line_ += '"';
    ++fields_;
    if (n > 0) has_data_ = true;
    return;
  }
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

NewName record_file_naming(const OutputOptions& out) {
  return out.csv ? NewName::kExtensionAsGiven : NewName::kUpperCase;
}

}  // namespace kx
