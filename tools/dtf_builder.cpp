// The test-database builder: chunk bodies and a whole .DTF file on the 64-byte block grid.
#include "tools/dtf_builder.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>

#include "dbfile/layout.h"

namespace kx::testdb {
namespace {

constexpr int64_t kBlock = 64;
constexpr int8_t kDataRecordType = 1;
constexpr int8_t kProgrammingType = 9;
constexpr int8_t kAccessRightsType = 14;
constexpr int8_t kFieldNameListType = 25;
constexpr int64_t kDataStart = 3584;
constexpr size_t kHeaderBytes = 188;
constexpr size_t kCitLocField = 166;
constexpr size_t kDfverField = 178;
// A builder never makes a file larger than this: a wild block number is a bug in the test.
constexpr int64_t kMaxFile = int64_t{256} << 20;

void put_u16(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2, 0);
  b[at] = static_cast<uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put_u32(Bytes& b, size_t at, uint32_t v) {
  put_u16(b, at, static_cast<uint16_t>(v & 0xFFFF));
  put_u16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// The 11 bytes common to every chunk: crn, bdsz, allsz, stamp, ctype.
Bytes common11(int32_t crn, uint16_t bdsz, uint16_t allsz, uint16_t stamp, int8_t ctype) {
  Bytes b(11, 0);
  put_u32(b, 0, static_cast<uint32_t>(crn));
  put_u16(b, 4, bdsz);
  put_u16(b, 6, allsz);
  put_u16(b, 8, stamp);
  b[10] = static_cast<uint8_t>(ctype);
  return b;
}

// `plain` in stored form, cut or zero-padded to `width` bytes.
Bytes stored_field(const std::string& plain, size_t width) {
  Bytes s = stored_form(plain);
  s.resize(width, 0);
  return s;
}

void append(Bytes& to, const Bytes& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

Bytes bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

Bytes chead(int32_t crn, uint16_t bdsz, uint16_t allsz, int8_t ctype, int8_t generation,
            uint16_t offset, uint16_t stamp) {
  Bytes b = common11(crn, bdsz, allsz, stamp, ctype);
  b.push_back(static_cast<uint8_t>(generation));
  put_u16(b, 12, offset);
  return b;
}

Bytes item_list_chunk(int8_t ctype, int32_t crn, const std::vector<Bytes>& items, int8_t generation,
                      int bdsz, int allsz) {
  const size_t n = items.size();
  const uint16_t offset = static_cast<uint16_t>(3 + 2 * n);
  Bytes table;
  uint16_t end = offset;
  for (const Bytes& item : items) {
    end = static_cast<uint16_t>(end + item.size());
    put_u16(table, table.size(), end);
  }
  size_t length = 14 + table.size();
  for (const Bytes& item : items) length += item.size();
  const uint16_t rest = static_cast<uint16_t>(length - 11);
  Bytes chunk = chead(crn, bdsz >= 0 ? static_cast<uint16_t>(bdsz) : rest,
                      allsz >= 0 ? static_cast<uint16_t>(allsz) : rest, ctype, generation, offset);
  append(chunk, table);
  for (const Bytes& item : items) append(chunk, item);
  return chunk;
}

Bytes record_chunk(int32_t crn, const std::vector<std::string>& fields, int8_t generation) {
  std::vector<Bytes> items;
  items.reserve(fields.size());
  for (const std::string& f : fields) items.push_back(bytes(f));
  return item_list_chunk(kDataRecordType, crn, items, generation);
}

Bytes design_chunk(const Bytes& body, int allsz, const std::string& tag) {
  const uint16_t size =
      allsz >= 0 ? static_cast<uint16_t>(allsz) : static_cast<uint16_t>(body.size());
  Bytes chunk = common11(1, size, size, 0, 8);
  Bytes t = bytes(tag);
  t.resize(4, 0);
  append(chunk, t);
  append(chunk, body);
  return chunk;
}

Bytes design_body(const std::string& text, const Bytes& leading) {
  Bytes body = leading;
  append(body, Bytes{0xFF, 0x01, 0xFF, 0x01});
  append(body, bytes(text));
  body.push_back(0);
  return body;
}

Bytes field_desc_chunk(const std::vector<int16_t>& ids, int allsz) {
  const size_t length = 11 + 32 * ids.size();
  const uint16_t size = allsz >= 0 ? static_cast<uint16_t>(allsz) : static_cast<uint16_t>(length);
  Bytes chunk = common11(1, size, size, 0, 7);
  for (size_t k = 0; k < ids.size(); ++k) {
    Bytes fdt(32, 0);
    put_u16(fdt, 0, static_cast<uint16_t>(ids[k]));
    put_u16(fdt, 4, 20);                        // leng
    fdt[24] = static_cast<uint8_t>(3 + 2 * k);  // rowno
    fdt[25] = 2;                                // colno
    fdt[26] = static_cast<uint8_t>(k + 1);      // fldno
    append(chunk, fdt);
  }
  return chunk;
}

Bytes form_descriptor_chunk(int32_t varlockflags, const std::string& password) {
  // ctype 2 is a type no search of the program looks for.
  Bytes chunk = common11(1, 148 - 11, 148 - 11, 0, 2);
  chunk.resize(148, 0);
  put_u32(chunk, 129, static_cast<uint32_t>(varlockflags));
  const Bytes pw = stored_field(password, 10);
  std::copy(pw.begin(), pw.end(), chunk.begin() + 133);
  return chunk;
}

Bytes field_name_chunk(const std::vector<std::string>& names, int32_t crn) {
  std::vector<Bytes> items;
  items.reserve(names.size());
  for (const std::string& name : names) {
    Bytes item = bytes(name);
    item.push_back(0);
    items.push_back(item);
  }
  return item_list_chunk(kFieldNameListType, crn, items);
}

Bytes programming_chunk(const std::vector<Bytes>& texts, int32_t crn) {
  return item_list_chunk(kProgrammingType, crn, texts);
}

Bytes field_ref(int id, uint8_t tail) {
  if (id >= 256) return {0xFF, 0xFD, static_cast<uint8_t>(id - 256), 0x01, tail};
  return {0xFF, 0xFD, static_cast<uint8_t>(id), static_cast<uint8_t>(tail == 0x01 ? 0x02 : tail)};
}

Bytes stored_form(const std::string& plain) {
  Bytes out;
  out.reserve(plain.size());
  for (char ch : plain) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    out.push_back(static_cast<uint8_t>(255 - c));
  }
  return out;
}

Bytes access_chunk(int dfver, const std::vector<AccessEntry>& entries, int count, int allsz) {
  const bool v4 = dfver == 4;
  const size_t preamble = v4 ? 3 : 259;
  Bytes body(preamble, 0);
  for (const AccessEntry& e : entries) {
    append(body, stored_field(e.userid, 21));
    append(body, stored_field(e.password, 11));
    if (v4) {
      body.push_back(static_cast<uint8_t>(e.rights & 0xFF));
    } else {
      put_u32(body, body.size(), e.rights);
    }
  }
  const int n = count >= 0 ? count : static_cast<int>(entries.size());
  const uint16_t size =
      allsz >= 0 ? static_cast<uint16_t>(allsz) : static_cast<uint16_t>(body.size());
  Bytes chunk = chead(1, size, size, kAccessRightsType, static_cast<int8_t>(n), 0);
  append(chunk, body);
  return chunk;
}

DtfBuilder::DtfBuilder(int dfver) : file_(kDataStart, 0) {
  const Bytes text = testdb::bytes("KALDERIX test database");
  std::copy(text.begin(), text.end(), file_.begin());
  header_i32(kCitLocField, cit_loc_);
  this->dfver(dfver);
}

DtfBuilder& DtfBuilder::header_i32(size_t offset, int32_t value) {
  grow_to(static_cast<int64_t>(offset) + 4);
  put_u32(file_, offset, static_cast<uint32_t>(value));
  return *this;
}

DtfBuilder& DtfBuilder::dfver(int version) {
  grow_to(kHeaderBytes);
  file_[kDfverField] = static_cast<uint8_t>(version);
  return *this;
}

bool DtfBuilder::overlaps(int64_t start, int64_t end, int64_t* next_free) const {
  // The chunk index table counts as occupied.
  const int64_t table = cit_table_pos();
  if (!cit_.empty() && table >= 0) {
    const int64_t table_end = table + 4 * (cit_.rbegin()->first + 1);
    if (start < table_end && table < end) {
      *next_free = table_end;
      return true;
    }
  }
  auto it = used_.upper_bound(start);
  if (it != used_.begin()) {
    auto prev = std::prev(it);
    if (prev->second > start) {
      *next_free = prev->second;
      return true;
    }
  }
  if (it != used_.end() && it->first < end) {
    *next_free = it->second;
    return true;
  }
  return false;
}

int64_t DtfBuilder::put(const Bytes& chunk, int64_t block) {
  const int64_t length = std::max<int64_t>(static_cast<int64_t>(chunk.size()), 1);
  if (block < 0) {
    block = next_block_;
    int64_t next_free = 0;
    while (overlaps(block * kBlock, block * kBlock + length, &next_free)) {
      block = (next_free + kBlock - 1) / kBlock;
    }
    next_block_ = (block * kBlock + length + kBlock - 1) / kBlock;
  }
  const int64_t pos = block * kBlock;
  put_at(pos, chunk);
  used_[pos] = std::max(used_[pos], pos + length);
  return block;
}

DtfBuilder& DtfBuilder::put_at(int64_t pos, const Bytes& raw) {
  if (pos < 0) throw std::out_of_range("put_at: negative position");
  grow_to(pos + static_cast<int64_t>(raw.size()));
  std::copy(raw.begin(), raw.end(), file_.begin() + pos);
  return *this;
}

int64_t DtfBuilder::cit_table_pos() const {
  return int64_t{cit_loc_} * 512;
}

void DtfBuilder::write_cit() {
  const int64_t table = cit_table_pos();
  if (table < 0) return;  // a negative table position is only written into the header
  for (const auto& [entry, block] : cit_) {
    const int64_t at = table + 4 * int64_t{entry};
    if (at < 0 || at + 4 > kMaxFile) continue;
    grow_to(at + 4);
    put_u32(file_, static_cast<size_t>(at), static_cast<uint32_t>(block));
  }
}

DtfBuilder& DtfBuilder::cit_loc(int32_t loc) {
  // Clear the table at its old place, then write it at the new one.
  const int64_t old_table = cit_table_pos();
  for (const auto& entry : cit_) {
    const int64_t at = old_table + 4 * int64_t{entry.first};
    if (at >= 0 && at + 4 <= static_cast<int64_t>(file_.size())) {
      put_u32(file_, static_cast<size_t>(at), 0);
    }
  }
  cit_loc_ = loc;
  header_i32(kCitLocField, loc);
  write_cit();
  return *this;
}

DtfBuilder& DtfBuilder::cit_entry(int32_t entry, int32_t block) {
  if (entry < 0) throw std::out_of_range("cit_entry: negative entry");
  cit_[entry] = block;
  write_cit();
  return *this;
}

int64_t DtfBuilder::link(size_t header_offset, int32_t entry, const Bytes& chunk, int64_t block) {
  // Reserve the table entry first so that the chunk is never placed over it.
  cit_entry(entry, 0);
  const int64_t used = put(chunk, block);
  cit_entry(entry, static_cast<int32_t>(used));
  header_i32(header_offset, entry);
  return used;
}

DtfBuilder& DtfBuilder::pad_to(int64_t length) {
  grow_to(length);
  return *this;
}

DtfBuilder& DtfBuilder::truncate(int64_t length) {
  if (length < 0) length = 0;
  if (length < static_cast<int64_t>(file_.size())) file_.resize(static_cast<size_t>(length));
  return *this;
}

void DtfBuilder::grow_to(int64_t length) {
  if (length > kMaxFile) throw std::length_error("DtfBuilder: file would exceed 256 MiB");
  if (length > static_cast<int64_t>(file_.size())) file_.resize(static_cast<size_t>(length), 0);
}

Bytes DtfBuilder::bytes() const {
  return file_;
}

bool DtfBuilder::write(const std::string& host_path) const {
  std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(file_.data()),
            static_cast<std::streamsize>(file_.size()));
  out.close();
  return static_cast<bool>(out);
}

Bytes complete_database(int dfver, bool access, const std::string& lock_password) {
  DtfBuilder db(dfver);
  if (access) {
    db.header_i32(df::access_rights_dir, 1);
    db.put(access_chunk(dfver, {{"bob", "x", 1}, {"ann", "pw", 1}}), 50);
  }
  db.put(design_chunk(design_body("CUSTOMER\xFF\x01NAME: ____\xFF\x01CITY<ab> ____")), 48);
  db.link(df::form_descriptor, 1,
          form_descriptor_chunk(lock_password.empty() ? 0 : 1, lock_password));
  db.link(df::master_field_list, 5, field_name_chunk({"NAME", "CITY", "TOTAL"}));
  db.link(df::field_desc, 6, field_desc_chunk({3, 4, 261}));
  Bytes text = bytes("IF ");
  for (const Bytes& part :
       {field_ref(3), bytes(" = \"X\" THEN "), field_ref(261, 0x01), bytes(" := "), field_ref(4)}) {
    text.insert(text.end(), part.begin(), part.end());
  }
  db.link(df::formula_loc, 7, programming_chunk({text, {}, bytes("plain")}));
  for (int i = 0; i < 6; ++i) {
    std::vector<std::string> f = {std::to_string(i), "SMITH \"" + std::to_string(i) + "\"",
                                  "tab\there"};
    if (i % 3 == 1) f.pop_back();
    if (i % 3 == 2)
      f.push_back(
          "\x8E"
          "ker");
    db.put(record_chunk(100 + i, f, static_cast<int8_t>(i % 2)));
  }
  return db.bytes();
}

}  // namespace kx::testdb
