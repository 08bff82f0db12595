// End to end on a pseudo-terminal: the log-in and the design lock of a protected database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "tests/pty_extract_support.h"
#include "tests/pty_harness.h"

namespace kx {
namespace {

using test::PtyProcess;

constexpr int kWait = 20000;
constexpr const char* kUserPassword = "Zq7xW";
constexpr const char* kLockPassword = "Pv3rT";

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

struct Protected {
  test::TempDir tmp;
  std::unique_ptr<PtyProcess> p;

  // Starts the program on a database with two users and a design lock, past the warning box,
  // and types the user id and password at the log-in box.
  void start_and_log_in(const std::string& userid, const std::string& password) {
    ASSERT_FALSE(tmp.path.empty());
    test::SampleDb db;
    db.lock_password = kLockPassword;
    db.users = {{"BOB", "OTHER", 1}, {"ANN", kUserPassword, 1}};
    ASSERT_TRUE(db.build().write((tmp.path / "CUST.DTF").string()));
    std::string err;
    p = PtyProcess::spawn({KX_BINARY, "CUST.DTF"}, tmp.path.string(), {}, err);
    ASSERT_TRUE(p) << err;
    ASSERT_TRUE(p->wait_for_text("THIS IS BETA SOFTWARE!", kWait)) << p->screen().dump();
    p->send("\r");
    ASSERT_TRUE(p->wait_for_text("User Id:", kWait)) << p->screen().dump();
    EXPECT_TRUE(p->screen().contains("Password:"));
    EXPECT_TRUE(p->screen().contains("CUST.DTF"));
    p->send(userid + "\r");
    p->send(password + "\r");
  }

  // Nothing of a typed password reached the terminal, in any case.
  void expect_no_trace(const std::string& typed) const {
    const std::string& out = p->output();
    EXPECT_EQ(out.find(typed), std::string::npos) << typed;
    EXPECT_EQ(upper(out).find(upper(typed)), std::string::npos) << typed;
  }
};

TEST(PtyAccess, RightUserAndLockPasswordExtractEverything) {
  Protected run;
  ASSERT_NO_FATAL_FAILURE(run.start_and_log_in("ann", kUserPassword));
  ASSERT_TRUE(run.p->wait_for_text("Database is VAR locked", kWait)) << run.p->screen().dump();
  EXPECT_TRUE(run.p->screen().contains("Enter password to continue"));
  run.p->send(std::string(kLockPassword) + "\r");
  ASSERT_TRUE(run.p->wait_for_text("EXTRACTING DATA RECORDS", kWait)) << run.p->screen().dump();
  EXPECT_EQ(run.p->wait_exit(kWait), 0);

  const auto& dir = run.tmp.path;
  EXPECT_EQ(test::files_in(dir),
            (std::set<std::string>{"CUST.DTF", "DESIGN.ASC", "PROGRAM.ASC", "3.STR", "2.STR"}));
  EXPECT_EQ(test::read_file(dir / "DESIGN.ASC"), test::SampleDb::kDesign);
  EXPECT_EQ(test::read_file(dir / "PROGRAM.ASC"), test::SampleDb::kProgram);
  EXPECT_EQ(test::read_file(dir / "3.STR"), test::SampleDb::k3Str);
  EXPECT_EQ(test::read_file(dir / "2.STR"), test::SampleDb::k2Str);
  run.expect_no_trace(kUserPassword);
  run.expect_no_trace(kLockPassword);
  EXPECT_NE(run.p->output().find("ann"), std::string::npos) << "the user id is echoed";
}

TEST(PtyAccess, WrongPasswordIsRefusedAndNothingIsExtracted) {
  Protected run;
  ASSERT_NO_FATAL_FAILURE(run.start_and_log_in("ann", "Wr0ngPw"));
  ASSERT_TRUE(run.p->wait_for_text("Not a valid user id/password", kWait))
      << run.p->screen().dump();
  EXPECT_EQ(run.p->wait_exit(kWait), 0);
  EXPECT_EQ(test::files_in(run.tmp.path), (std::set<std::string>{"CUST.DTF"}));
  run.expect_no_trace("Wr0ngPw");
}

// In "Extract All" a wrong lock password costs the programming only.
TEST(PtyAccess, WrongLockPasswordSkipsOnlyTheProgramming) {
  Protected run;
  ASSERT_NO_FATAL_FAILURE(run.start_and_log_in("ANN", kUserPassword));
  ASSERT_TRUE(run.p->wait_for_text("Database is VAR locked", kWait)) << run.p->screen().dump();
  run.p->send("nope\r");
  ASSERT_TRUE(run.p->wait_for_text("Not a valid user id/password", kWait))
      << run.p->screen().dump();
  ASSERT_TRUE(run.p->wait_for_text("EXTRACTING DATA RECORDS", kWait)) << run.p->screen().dump();
  EXPECT_EQ(run.p->wait_exit(kWait), 0);
  EXPECT_EQ(test::files_in(run.tmp.path),
            (std::set<std::string>{"CUST.DTF", "DESIGN.ASC", "3.STR", "2.STR"}));
  EXPECT_EQ(test::read_file(run.tmp.path / "DESIGN.ASC"), test::SampleDb::kDesign);
  // The refusal stayed up for two seconds; under the last screen it stays. Before: gone.
  const auto& screen = run.p->screen();
  EXPECT_TRUE(screen.contains("kalderix: DESIGN.ASC: written (DESIGN.ASC)")) << screen.dump();
  EXPECT_TRUE(
      screen.contains("kalderix: PROGRAM.ASC: not written (the design lock password was refused)"))
      << screen.dump();
  EXPECT_TRUE(screen.contains("kalderix: Data records: 3 in 2 files (3.STR, 2.STR)"))
      << screen.dump();
}

}  // namespace
}  // namespace kx
