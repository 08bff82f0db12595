// The database file is never written: its bytes and modification time after every mode.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/host_files.h"
#include "tests/host_temp.h"
#include "tests/sweep_support.h"

namespace kx::test {
namespace {

namespace fs = std::filesystem;

std::string dos_path_of(const fs::path& host) {
  std::string s = host.string();
  for (char& c : s) c = c == '/' ? '\\' : c;
  return "C:" + s;
}

Bytes read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ReadOnly : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path.empty());
    dir_ = temp_.path;
  }
  TempDir temp_;
  fs::path dir_;
};

TEST_F(ReadOnly, DatabaseUntouchedByEveryMode) {
  struct Case {
    const char* name;
    Bytes db;
  };
  const Case cases[] = {
      {"v5 with access list and lock", good_database(5, 25, true, "secret")},
      {"v4", good_database(4, 25, false, "")},
  };
  // An old time, so that any write would show.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  for (const Case& c : cases) {
    for (int mode : {1, 2, 3, 4}) {
      SCOPED_TRACE(testing::Message() << c.name << ", mode " << mode);
      for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
      const fs::path db = dir_ / "CUST.DTF";
      {
        std::ofstream out(db, std::ios::binary);
        out.write(reinterpret_cast<const char*>(c.db.data()),
                  static_cast<std::streamsize>(c.db.size()));
      }
      fs::last_write_time(db, old_time);
      HostFiles files;
      // The output goes beside the database, the case where a stray write would hit it.
      const ProgramRun run = run_program(files, dos_path_of(db), dos_path_of(dir_) + "\\", mode);
      ASSERT_TRUE(run.finished);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(read_all(db), c.db);
      EXPECT_EQ(fs::last_write_time(db), old_time);
      // The run did its work, so the test shows something.
      EXPECT_EQ(fs::exists(dir_ / "8.STR"), mode == 1 || mode == 4);
      EXPECT_EQ(fs::exists(dir_ / "DESIGN.ASC"), mode == 2 || mode == 4);
      EXPECT_EQ(fs::exists(dir_ / "PROGRAM.ASC"), mode == 3 || mode == 4);
    }
  }
}

}  // namespace
}  // namespace kx::test
