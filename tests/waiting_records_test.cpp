// Records waiting for the end of the scan: in memory, in a scratch file, or refused; never lost.
#include "extract/waiting_records.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "extract/read_ahead.h"
#include "platform/memory_files.h"
#include "tests/decoded_records.h"

namespace kx {
namespace {

// Record i: i % 5 + 1 fields, one of them long now and then, bytes of every value.
std::vector<std::string> fields_of(int i) {
  std::vector<std::string> f;
  for (int k = 0; k <= i % 5; ++k) {
    std::string v = std::to_string(i) + ":" + std::to_string(k);
    if ((i + k) % 7 == 0) v += std::string(300, static_cast<char>(i % 256));
    f.push_back(v);
  }
  return f;
}

std::vector<std::string> fields_of(const DecodedRecord& r) {
  std::vector<std::string> f;
  for (size_t k = 0; k < r.field_count(); ++k) {
    const auto v = r.field(k);
    f.emplace_back(v.begin(), v.end());
  }
  return f;
}

TEST(WaitingRecords, EveryRecordComesBackInOrderOrIsRefusedAtOnce) {
  struct Case {
    const char* what;
    size_t memory;
    int64_t scratch_limit;  // bytes the scratch files take in all
    bool all_wait;
    size_t read_chunk = WaitingRecords::kReadChunk;
  };
  const std::vector<Case> cases = {
      {"all in memory", 1 << 20, INT64_MAX, true},
      {"most in the scratch file", 2000, INT64_MAX, true},
      // Records cut by the end of each read of the scratch file, and records longer than one.
      {"read back in pieces of 1000 bytes", 2000, INT64_MAX, true, 1000},
      {"read back in pieces of 50 bytes", 2000, INT64_MAX, true, 50},
      {"no scratch file", 2000, 0, false},
      {"the scratch file fills", 2000, 20000, false},
      {"the scratch file fills, read in pieces", 2000, 20000, false, 700},
  };
  constexpr int kRecords = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFiles files;
    files.fail_scratch_after(c.scratch_limit);
    WaitingRecords waiting(files, c.memory, c.read_chunk);
    std::vector<int> refused, waited;
    for (int i = 0; i < kRecords; ++i) {
      test::OwnedRecord r(fields_of(i), 3584 + 64 * i, static_cast<uint8_t>(i));
      r.record.length = 14 + i;
      (waiting.add(r.record) ? waited : refused).push_back(i);
    }
    EXPECT_EQ(waiting.count(), static_cast<int64_t>(waited.size()));
    EXPECT_EQ(refused.empty(), c.all_wait);
    std::vector<int> back;
    EXPECT_TRUE(waiting.drain([&](const DecodedRecord& r) {
      const int i = static_cast<int>((r.offset - 3584) / 64);
      back.push_back(i);
      EXPECT_EQ(fields_of(r), fields_of(i)) << i;
      EXPECT_EQ(r.generation, static_cast<uint8_t>(i));
      EXPECT_EQ(r.length, 14 + i);
      return true;
    }));
    EXPECT_EQ(back, waited);
    EXPECT_EQ(waiting.lost(), 0);
    EXPECT_EQ(waiting.count(), 0);
  }
}

TEST(WaitingRecords, ASinkThatFailsStopsTheDrain) {
  MemoryFiles files;
  WaitingRecords waiting(files, 100);
  for (int i = 0; i < 10; ++i) {
    test::OwnedRecord r(fields_of(i), 3584 + 64 * i);
    ASSERT_TRUE(waiting.add(r.record));
  }
  ASSERT_GT(waiting.spilled_bytes(), 0);
  int seen = 0;
  EXPECT_FALSE(waiting.drain([&](const DecodedRecord&) { return ++seen < 4; }));
  EXPECT_EQ(seen, 4);
  EXPECT_EQ(waiting.lost(), 6);
}

// A long record read from a database that stays open waits as its place alone, its bytes read
// again from the database when it comes back; short ones, and long ones without a database to
// read from, wait as copies.
TEST(WaitingRecords, ALongRecordIsReadAgainFromTheDatabase) {
  // A database whose record at 3584 has three fields, the last of 13,000 bytes of every value.
  std::vector<std::string> fields = {"K1000", "Berlin", ""};
  for (int i = 0; i < 13000; ++i) fields[2] += static_cast<char>(i * 7 % 256);
  std::vector<uint8_t> db(3584 + 14 + 6, 0);
  for (const std::string& f : fields) db.insert(db.end(), f.begin(), f.end());
  MemoryFiles files;
  ASSERT_TRUE(files.add_file("C:\\DB.DTF", db));
  std::unique_ptr<InputFile> file = files.open_read("C:\\DB.DTF");
  ASSERT_TRUE(file);
  ReadAhead source(*file, static_cast<int64_t>(db.size()), 4096);
  for (const bool reread : {true, false}) {
    SCOPED_TRACE(reread ? "read again" : "copied");
    WaitingRecords waiting(files, 8000);
    if (reread) waiting.reread_from(source);
    test::OwnedRecord long_one(fields, 3584);
    long_one.record.length = static_cast<int64_t>(db.size()) - 3584;
    test::OwnedRecord short_one({"K1001", "Bonn", "zahlt bar"}, 3584 + 64);
    short_one.record.length = 14 + 6 + 18;  // not in this database: it must be a copy
    ASSERT_TRUE(waiting.add(long_one.record));
    ASSERT_TRUE(waiting.add(short_one.record));
    EXPECT_EQ(waiting.spilled_bytes() == 0, reread);
    std::vector<std::vector<std::string>> back;
    EXPECT_TRUE(waiting.drain([&](const DecodedRecord& r) {
      back.push_back(fields_of(r));
      return true;
    }));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(back[0] == fields);
    EXPECT_EQ(back[1], (std::vector<std::string>{"K1001", "Bonn", "zahlt bar"}));
  }
  // Drained without reading: the long one comes as its place, whose bytes read_again() gives.
  WaitingRecords waiting(files, 8000);
  waiting.reread_from(source);
  test::OwnedRecord long_one(fields, 3584);
  long_one.record.length = static_cast<int64_t>(db.size()) - 3584;
  test::OwnedRecord short_one({"K1001", "Bonn", "zahlt bar"}, 3584 + 64);
  ASSERT_TRUE(waiting.add(long_one.record));
  ASSERT_TRUE(waiting.add(short_one.record));
  std::vector<std::vector<std::string>> back;
  int unread = 0;
  EXPECT_TRUE(waiting.drain_unread([&](const DecodedRecord& r, const WaitingRecords::Unread* u) {
    if (u == nullptr) {
      back.push_back(fields_of(r));
      return true;
    }
    ++unread;
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(u->at, 3584 + 14 + 6);
    std::vector<uint8_t> bytes(u->size + DecodedRecord::kSlack);
    waiting.read_again(u->at, bytes.data(), u->size);
    DecodedRecord read = r;
    read.body = {bytes.data(), u->size};
    back.push_back(fields_of(read));
    return true;
  }));
  EXPECT_EQ(unread, 1);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_TRUE(back[0] == fields);
  EXPECT_EQ(back[1], (std::vector<std::string>{"K1001", "Bonn", "zahlt bar"}));
}

}  // namespace
}  // namespace kx
