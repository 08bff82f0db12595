// The database is never written, not even when its name is that of an output file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/host_files.h"
#include "platform/memory_files.h"
#include "sweep_support.h"
#include "tests/host_temp.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

using test::read_file;

// Once a file has been opened for reading, create, append and truncate_existing must refuse it and
// leave its bytes as they were. This is checked directly on the host and in-memory services, then
// through whole program runs whose database bears the name of an output file. In the direct tests
// the read handle is taken first and held during the attempts, since the refusal is about a file
// in that state.
TEST(NoOverwrite, HostFilesRefuseToWriteAFileOpenedForReading) {
  const test::TempDir temp;
  ASSERT_FALSE(temp.path.empty());
  const fs::path& dir = temp.path;
  std::ofstream(dir / "8.STR") << "database bytes";
  // Both links reach the same bytes under other names, so comparing names alone would not protect
  // the file.
  fs::create_hard_link(dir / "8.STR", dir / "LINK.STR");
  fs::create_symlink(dir / "8.STR", dir / "SYM.STR");
  HostFiles files(dir.string());
  auto db = files.open_read("8.str");
  ASSERT_NE(db, nullptr);
  for (const char* name : {"8.STR", "8.str", "LINK.STR", "SYM.STR"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(files.create(name), nullptr);
    EXPECT_EQ(files.append(name), nullptr);
    EXPECT_FALSE(files.truncate_existing(name));
  }
  EXPECT_EQ(read_file(dir / "8.STR"), "database bytes");
  EXPECT_NE(files.create("7.STR"), nullptr) << "other files are written as usual";
}

TEST(NoOverwrite, MemoryFilesRefuseToWriteAFileOpenedForReading) {
  MemoryFiles files;
  files.add_file("C:\\DB\\DESIGN.ASC", {'d', 'b'});
  auto db = files.open_read("C:\\DB\\design.asc");
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(files.create("C:\\DB\\DESIGN.ASC"), nullptr);
  EXPECT_EQ(files.append("C:\\DB\\DESIGN.ASC"), nullptr);
  EXPECT_FALSE(files.truncate_existing("C:\\DB\\DESIGN.ASC"));
  EXPECT_EQ(files.file_text("C:\\DB\\DESIGN.ASC"), "db");
}

// A whole run with the database named as each of its own output files, output beside it.
TEST(NoOverwrite, ARunLeavesADatabaseNamedLikeItsOutputUnchanged) {
  const testdb::Bytes db = test::good_database(5, 40, false, "");
  for (const char* name : {"DESIGN.ASC", "PROGRAM.ASC", "8.STR", "7.STR", "9.STR"}) {
    SCOPED_TRACE(name);
    // Fresh files for each name keep one run's output out of the next.
    MemoryFiles files;
    const std::string path = std::string("C:\\DB\\") + name;
    files.add_file(path, db);
    const test::ProgramRun r = test::run_program(files, path, "", 4);
    EXPECT_TRUE(r.finished);
    // A database sitting on an output name must not make the run fail.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(files.file_bytes(path), db);
  }
}

}  // namespace
}  // namespace kx
