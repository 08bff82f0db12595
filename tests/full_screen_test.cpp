// One whole run on the headless console: the command line, the steps in order, the ends.
#include "driver/full_screen.h"

#include <gtest/gtest.h>

#include "dbfile/layout.h"
#include "platform/headless_console.h"
#include "platform/memory_files.h"
#include "tools/dtf_builder.h"

namespace kx {
namespace {

using testdb::Bytes;

Bytes sample_db() {
  testdb::DtfBuilder b;
  b.put(testdb::design_chunk(testdb::design_body("NAME: ____\xFF\x01")));
  b.put(testdb::record_chunk(100, {"Ann", "Main St"}));
  b.put(testdb::record_chunk(101, {"Bob"}));
  b.put(testdb::record_chunk(102, {"Cy", "Elm St"}));
  return b.bytes();
}

struct DriverRig {
  HeadlessBackend backend;
  Console con{backend};
  MemoryFiles files;

  DriverRig() {
    files.add_file("C:\\DB\\CUST.DTF", sample_db());
    files.add_dir("C:\\OUT");
  }
  int run(const std::vector<std::string>& args, const std::string& keys) {
    backend.keys(keys);
    return kalderix(con, files, args);
  }
  bool row_has(int row, const std::string& text) const {
    return con.row_text(row).find(text) != std::string::npos;
  }
};

TEST(Driver, CommandLineRunExtractsEverythingAndEndsWithStatus0) {
  DriverRig rig;
  ASSERT_EQ(rig.run({"c:\\db\\cust.dtf", "-pc:\\out"}, "\r"), 0);
  EXPECT_EQ(rig.files.file_text("C:\\OUT\\2.STR"), "\"Ann\",\"Main St\"\r\n\"Cy\",\"Elm St\"\r\n");
  EXPECT_EQ(rig.files.file_text("C:\\OUT\\1.STR"), "\"Bob\"\r\n");
  EXPECT_TRUE(rig.files.exists("C:\\OUT\\DESIGN.ASC"));
  // The progress screen stays with its closing line, the count and 100 %.
  EXPECT_TRUE(rig.row_has(15, "Extraction Complete!")) << rig.con.row_text(15);
  EXPECT_EQ(rig.con.row_text(14).substr(45, 2), "3 ");
  EXPECT_EQ(rig.con.row_text(18).substr(51, 3), "100");
  EXPECT_TRUE(rig.row_has(11, "C:\\DB\\CUST.DTF"));
  EXPECT_EQ(rig.con.cursor_row(), 24);
  EXPECT_EQ(rig.backend.keys_left(), 0u);
  // The pauses of the design and programming steps: 2500 ms each at least.
  EXPECT_GE(rig.backend.now_ms(), 5000u);
}

TEST(Driver, OutputBesideTheDatabaseWithoutP) {
  DriverRig rig;
  ASSERT_EQ(rig.run({"C:\\DB\\CUST.DTF", "-g"}, "\r"), 0);
  EXPECT_EQ(rig.files.file_text("C:\\DB\\g0f1.STR"), "\"Bob\"\r\n");
  EXPECT_TRUE(rig.files.exists("C:\\DB\\g0f2.STR"));
  EXPECT_TRUE(rig.files.list("C:\\OUT").empty());
}

TEST(Driver, EscInTheWarningBoxEndsBeforeAnythingIsOpened) {
  DriverRig rig;
  ASSERT_EQ(rig.run({"C:\\DB\\CUST.DTF"}, "\x1B"), 0);
  EXPECT_EQ(rig.files.counters().read_opens, 0);
  EXPECT_EQ(rig.files.counters().write_opens, 0);
}

TEST(Driver, MenuExitWhenNoFileOpens) {
  DriverRig rig;
  ASSERT_EQ(rig.run({"-g"}, "\rX"), 0);
  EXPECT_EQ(rig.files.counters().write_opens, 0);
  EXPECT_EQ(rig.backend.keys_left(), 0u);
}

TEST(Driver, ArgumentTooLongIsRefusedWithoutDrawing) {
  DriverRig rig;
  EXPECT_EQ(rig.run({std::string(80, 'A')}, ""), 2);
  EXPECT_EQ(rig.run({"C:\\DB\\CUST.DTF", "-p" + std::string(70, 'o')}, ""), 2);
  EXPECT_EQ(rig.backend.presents(), 0);
  EXPECT_EQ(rig.files.counters().read_opens, 0);
}

TEST(Driver, OutputFailureStillEndsWithStatus0) {
  DriverRig rig;
  rig.files.set_file_limit("C:\\OUT\\2.STR", 10);
  // The export failure box waits for a key.
  ASSERT_EQ(rig.run({"C:\\DB\\CUST.DTF", "-pC:\\OUT\\"}, "\r\r"), 0);
  EXPECT_EQ(rig.files.file_text("C:\\OUT\\2.STR"), "");
  EXPECT_FALSE(rig.row_has(15, "Extraction Complete!"));
}

TEST(Driver, ShortFileHasNoRecords) {
  DriverRig rig;
  rig.files.add_file("C:\\DB\\TINY.DTF", Bytes(100, 0));
  ASSERT_EQ(rig.run({"C:\\DB\\TINY.DTF"}, "\r"), 0);
  EXPECT_TRUE(rig.row_has(15, "No Data Records Found!")) << rig.con.row_text(15);
}

}  // namespace
}  // namespace kx
