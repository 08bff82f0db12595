// The host file services on a real temporary directory: path resolution, reads, writes, limits.
#include "platform/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos_path.h"
#include "platform/host_names.h"
#include "tests/host_temp.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

class HostFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path.empty());
    root_ = temp_.path;
  }

  // Makes the host file `rel` (directories on the way too) holding `content`.
  void make(const std::string& rel, const std::string& content) {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  std::string slurp(const std::string& rel) {
    std::ifstream in(root_ / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The names in host directory `rel`, sorted.
  std::vector<std::string> names(const std::string& rel = "") {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root_ / rel)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The temporary directory as a DOS path from the root, without drive ("\\TMP\\KXFILES...").
  std::string dos_root() {
    std::string out;
    for (const auto& part : root_) {
      if (part != "/") out += "\\" + dos_upper(part.string());
    }
    return out;
  }

  static std::string read_all(InputFile& f) {
    std::string out(static_cast<size_t>(f.size()), '\0');
    out.resize(f.read_at(0, reinterpret_cast<uint8_t*>(out.data()), out.size()));
    return out;
  }
  static bool write_text(OutputFile& f, std::string_view text) {
    return f.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }

  test::TempDir temp_;
  fs::path root_;
};

TEST_F(HostFilesTest, ResolvesComponentsIgnoringCase) {
  // Each file holds its own host name, so a read tells which one opened.
  for (std::string rel : {"cust.dtf", "Data/Sub/x.dtf", "MIXED.Dtf", "both.txt", "BOTH.TXT",
                          "long file name.database", "ab.c", "Ab.C", "8.str"}) {
    make(rel, rel);
  }
  fs::create_directory(root_ / "Empty");
  HostFiles host(root_.string());
  const std::string abs = dos_root();
  struct Case {
    std::string path, want;  // "" when the open must fail
  };
  const Case cases[] = {
      {"CUST.DTF", "cust.dtf"},
      {"cust.dtf", "cust.dtf"},
      {"mixed.dtf", "MIXED.Dtf"},
      {"DATA\\SUB\\X.DTF", "Data/Sub/x.dtf"},
      {"data/sub/X.dtf", "Data/Sub/x.dtf"},
      {"DATA\\\\SUB\\X.DTF", "Data/Sub/x.dtf"},
      {".\\DATA\\.\\SUB\\..\\SUB\\X.DTF", "Data/Sub/x.dtf"},
      {"DATA\\..\\CUST.DTF", "cust.dtf"},
      {"LONG FILE NAME.DATABASE", "long file name.database"},
      // An exact match wins over one that differs in case; otherwise the first in byte order.
      {"both.txt", "both.txt"},
      {"BOTH.TXT", "BOTH.TXT"},
      {"Both.Txt", "BOTH.TXT"},
      // The same for names of few letters, whose spellings are tried one by one.
      {"ab.c", "ab.c"},
      {"AB.C", "Ab.C"},
      {"aB.c", "Ab.C"},
      {"8.STR", "8.str"},
      // From the root, with and without the drive.
      {"C:" + abs + "\\CUST.DTF", "cust.dtf"},
      {"c:" + abs + "\\Data\\Sub\\X.DTF", "Data/Sub/x.dtf"},
      {abs + "\\CUST.DTF", "cust.dtf"},
      {"C:CUST.DTF", "cust.dtf"},
      {"C:\\..\\.." + abs + "\\CUST.DTF", "cust.dtf"},
      // Other drives do not exist.
      {"D:CUST.DTF", ""},
      {"A:" + abs + "\\CUST.DTF", ""},
      // Missing, directories, and files used as directories.
      {"MISSING.DTF", ""},
      {"NODIR\\CUST.DTF", ""},
      {"DATA", ""},
      {"DATA\\", ""},
      {"EMPTY\\.", ""},
      {"CUST.DTF\\X", ""},
      {std::string("cust.dtf\0.X", 11), ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto f = host.open_read(c.path);
    if (c.want.empty()) {
      EXPECT_EQ(f, nullptr) << c.path;
    } else {
      ASSERT_NE(f, nullptr) << c.path;
      EXPECT_EQ(read_all(*f), c.want) << c.path;
    }
  }
  EXPECT_EQ(names(),
            (std::vector<std::string>{"8.str", "Ab.C", "BOTH.TXT", "Data", "Empty", "MIXED.Dtf",
                                      "ab.c", "both.txt", "cust.dtf", "long file name.database"}))
      << "open_read made or changed a file";
}

TEST_F(HostFilesTest, CurrentDirectoryInDosForm) {
  EXPECT_EQ(HostFiles("/home/ann/data").current_dir(), "HOME\\ANN\\DATA");
  EXPECT_EQ(HostFiles("/").current_dir(), "");
  EXPECT_EQ(HostFiles("/srv/Vendas/Año 2024").current_dir(), "SRV\\VENDAS\\A\xA4O 2024");
  EXPECT_EQ(HostFiles("/x/日本").current_dir(), "X\\\x10日\x10本");  // marked, see HostNames
  HostFiles here;
  EXPECT_EQ(here.current_drive(), 2);
  EXPECT_EQ(here.current_dir(), HostFiles(fs::current_path().string()).current_dir());
}

TEST_F(HostFilesTest, RemovedWorkingDirectoryOpensNothingRelative) {
  // In a child, since the working directory belongs to the whole process.
  fs::create_directory(root_ / "gone");
  make("keep.dtf", "x");
  const std::string keep = "C:" + dos_root() + "\\KEEP.DTF";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int bad = 0;
    if (::chdir((root_ / "gone").c_str()) != 0 || ::rmdir((root_ / "gone").c_str()) != 0) _exit(9);
    HostFiles host;
    if (host.current_dir() != "") bad |= 1;
    if (host.create("X.STR") != nullptr) bad |= 2;
    if (host.open_read(keep) == nullptr) bad |= 4;  // absolute paths still work
    _exit(bad);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bits: 1 current_dir, 2 relative create, 4 absolute open";
  EXPECT_FALSE(fs::exists("/X.STR"));
}

TEST_F(HostFilesTest, ReadsArePositionedAndReadOnly) {
  make("DB.DTF", "0123456789");
  HostFiles host(root_.string());
  auto f = host.open_read("db.dtf");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->size(), 10);
  uint8_t buf[8];
  struct Case {
    int64_t pos;
    size_t n;
    std::string want;
  };
  const Case cases[] = {{6, 2, "67"}, {0, 3, "012"}, {7, 8, "789"}, {10, 1, ""}, {-5, 2, ""}};
  for (const Case& c : cases) {
    size_t got = f->read_at(c.pos, buf, c.n);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), c.want) << "pos " << c.pos;
  }

  // The descriptor behind the open file is read-only.
  bool found = false;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec) != root_ / "DB.DTF") continue;
    std::ifstream info("/proc/self/fdinfo/" + e.path().filename().string());
    std::string key;
    std::string flags;
    while (info >> key >> flags && key != "flags:") {
    }
    int bits = std::stoi(flags, nullptr, 8);
    EXPECT_EQ(bits & O_ACCMODE, O_RDONLY);
    EXPECT_NE(bits & O_CLOEXEC, 0);
    found = true;
  }
  EXPECT_TRUE(found);
}

TEST_F(HostFilesTest, OpenReadRefusesWhatIsNoFile) {
  fs::create_directory(root_ / "dir.dtf");
  ASSERT_EQ(::mkfifo((root_ / "pipe.dtf").c_str(), 0600), 0);
  HostFiles host(root_.string());
  EXPECT_EQ(host.open_read("DIR.DTF"), nullptr);
  EXPECT_EQ(host.open_read("PIPE.DTF"), nullptr);  // and does not block on it
  EXPECT_EQ(host.open_read("NEW.DTF"), nullptr);
  EXPECT_FALSE(fs::exists(root_ / "NEW.DTF"));
  // Why, in the system's words, without opening anything for good.
  make("cust.dtf", "bytes");
  const struct {
    const char* name;
    std::string why;
  } cases[] = {
      {"DIR.DTF", std::strerror(EISDIR)},      {"PIPE.DTF", "not a regular file"},
      {"NEW.DTF", std::strerror(ENOENT)},      {"NODIR\\CUST.DTF", std::strerror(ENOENT)},
      {"D:\\CUST.DTF", std::strerror(ENOENT)}, {"CUST.DTF", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(host.read_problem(c.name), c.why) << c.name;
}

TEST_F(HostFilesTest, NewFilesUpperCaseAndExistingOnesReused) {
  make("out/program.asc", "old programming\r\n");
  make("out/8.str", "line 1\r\n");
  make("out/7.str", "keep\r\n");
  HostFiles host(root_.string());

  for (std::string name : {"27.STR", "g3f27.STR", "design.asc"}) {
    auto f = host.create("OUT\\" + name);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_TRUE(write_text(*f, name + "\r\n"));
    EXPECT_TRUE(f->close());
  }
  auto f = host.create("C:" + dos_root() + "\\OUT\\PROGRAM.ASC");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(write_text(*f, "new\r\n"));
  f.reset();
  f = host.append("OUT\\8.STR");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(write_text(*f, "line 2\r\n"));
  EXPECT_EQ(f->size(), 16);
  f.reset();
  f = host.append("OUT\\9.STR");
  ASSERT_NE(f, nullptr);
  f.reset();
  EXPECT_TRUE(host.truncate_existing("OUT\\7.STR"));
  EXPECT_FALSE(host.truncate_existing("OUT\\6.STR"));

  EXPECT_EQ(names("out"), (std::vector<std::string>{"27.STR", "7.str", "8.str", "9.STR",
                                                    "DESIGN.ASC", "G3F27.STR", "program.asc"}));
  EXPECT_EQ(slurp("out/G3F27.STR"), "g3f27.STR\r\n");
  EXPECT_EQ(slurp("out/program.asc"), "new\r\n");
  EXPECT_EQ(slurp("out/8.str"), "line 1\r\nline 2\r\n");
  EXPECT_EQ(slurp("out/7.str"), "");

  // The file found last time is gone and another spelling is there now: that one is used.
  fs::rename(root_ / "out/8.str", root_ / "out/8.Str");
  f = host.append("OUT\\8.STR");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(write_text(*f, "line 3\r\n"));
  f.reset();
  EXPECT_EQ(slurp("out/8.Str"), "line 1\r\nline 2\r\nline 3\r\n");
  EXPECT_FALSE(fs::exists(root_ / "out/8.STR"));

  // No file where the drive, the directory or the name is missing.
  for (std::string bad : {"D:\\27.STR", "NODIR\\27.STR", "OUT\\", "OUT", "OUT\\.."}) {
    EXPECT_EQ(host.create(bad), nullptr) << bad;
    EXPECT_EQ(host.append(bad), nullptr) << bad;
    EXPECT_FALSE(host.truncate_existing(bad)) << bad;
  }
  EXPECT_FALSE(fs::exists(root_ / "NODIR"));
}

TEST_F(HostFilesTest, NonAsciiNamesAreCp437InsideAndUtf8OnTheHost) {
  make("Müller/Straße.dtf", "found");
  HostFiles host(root_.string());
  // ü is 0x81 and ß 0xE1 in code page 437; the lookup ignores the case of ASCII letters only.
  auto f = host.open_read(
      "M\x81LLER\\STRA\xE1"
      "E.DTF");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_all(*f), "found");
  EXPECT_EQ(host.open_read("M\x9ALLER\\STRA\xE1"
                           "E.DTF"),
            nullptr);  // Ü is not ü

  auto out = host.create(
      "M\x81LLER\\\x8E"
      "pfel.str");  // Ä
  ASSERT_NE(out, nullptr);
  out.reset();
  // A new name with letters beyond ASCII keeps its case: upper-casing the ASCII ones alone
  // would give ÄPFEL here and MüLLER for Müller.
  EXPECT_TRUE(fs::exists(root_ / "Müller" / "Äpfel.str"));
  out = host.create("ascii.str");
  ASSERT_NE(out, nullptr);
  out.reset();
  EXPECT_TRUE(fs::exists(root_ / "ASCII.STR"));

  HostFiles inside((root_ / "Müller").string());
  EXPECT_EQ(split_dos_path(inside.current_dir() + "\\").dir.back(), '\\');
  EXPECT_TRUE(inside.current_dir().ends_with("\\M\x81LLER"));
  EXPECT_NE(inside.open_read("C:\\" + inside.current_dir() +
                             "\\STRA\xE1"
                             "E.DTF"),
            nullptr);
}

// Every host name comes back from its code page 437 form byte for byte: the upper half of the
// code page as its bytes, every other character and every byte that is no UTF-8 marked; the
// screen shows the marked ones as code points.
TEST(HostNames, EveryHostNameRoundTripsAndTheScreenShowsWhatItCannotDraw) {
  for (int b = 0x80; b < 0x100; ++b) {
    std::string one(1, static_cast<char>(b));
    EXPECT_EQ(name_from_host(name_to_host(one)), one) << "byte " << b;
  }
  const struct {
    std::string host, inside, screen;
  } cases[] = {
      {"CUST.DTF", "CUST.DTF", "CUST.DTF"},
      {"Müller.DTF", "M\x81ller.DTF", "M\x81ller.DTF"},
      {"Søren.DTF", "S\x10\xC3\xB8ren.DTF", "S{00F8}ren.DTF"},
      {"日本.DTF", "\x10\xE6\x97\xA5\x10\xE6\x9C\xAC.DTF", "{65E5}{672C}.DTF"},
      {"€uro", "\x10\xE2\x82\xACuro", "{20AC}uro"},
      {"\xF0\x9F\x98\x80", "\x10\xF0\x9F\x98\x80", "{1F600}"},
      {"a\xE2\x98\xBA"  // a screen glyph of a control byte is no name byte
       "b",
       "a\x10\xE2\x98\xBA"
       "b",
       "a{263A}b"},
      {"x\xFF"
       "y\xC3",
       "x\x11\xFF"
       "y\x11\xC3",
       "x{xFF}y{xC3}"},  // not UTF-8
      {"\xC3"
       "\xC3\xA9",
       "\x11\xC3\x82", "{xC3}\x82"},  // a stray lead byte before é
      {"mark\x10"
       "s\x11",
       "mark\x11\x10s\x11\x11", "mark{x10}s{x11}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_from_host(c.host), c.inside) << c.host;
    EXPECT_EQ(name_to_host(c.inside), c.host) << c.host;
    EXPECT_EQ(name_for_screen(c.inside), c.screen) << c.host;
  }
}

// What a name looks like on a terminal: every byte a terminal takes as a control is \xHH, and
// every character (UTF-8 or code page bytes above 9F) is kept as it is.
TEST(HostNames, EscapeControlsLeavesNothingATerminalObeys) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"CUST.DTF", "CUST.DTF"},
      {"A\x1B]2;PWNED\x07"
       "B",
       "A\\x1B]2;PWNED\\x07B"},
      {"tab\there\r\n", "tab\\x09here\\x0D\\x0A"},
      {"del\x7F", "del\\x7F"},
      {"c1 \xC2\x9B"
       "31m",
       "c1 \\xC2\\x9B31m"},  // CSI as a UTF-8 character
      {"lone \x9B"
       "31m",
       "lone \\x9B31m"},                                         // CSI as one byte
      {"\xC3\x84KER \xE2\x94\x82", "\xC3\x84KER \xE2\x94\x82"},  // characters stay
      {"M\x9A"
       "LLER",
       "M\\x9ALLER"},                     // a code page byte in 80-9F
      {"cut \xE2\x94", "cut \xE2\\x94"},  // a cut character: its C1 byte shown
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.in), c.out) << c.in;
}

// Lowers the file size limit, with SIGXFSZ as the program's start leaves it; both come back when
// it goes.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = ::signal(SIGXFSZ, SIG_DFL);
    make_file_size_limit_a_write_error();
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &lim) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  sighandler_t old_handler_;
  bool ok_ = false;
};

// A small file and a large one (for which disk room is taken ahead of the writes, past the
// limit too): the write that crosses the limit fails with the file at the limit.
TEST_F(HostFilesTest, WritePastTheFileSizeLimitFailsAndTruncateRecovers) {
  HostFiles host(root_.string());
  for (const size_t limit_bytes : {size_t{100}, size_t{3} << 20}) {
    const size_t first = limit_bytes * 3 / 5;
    for (bool append_mode : {false, true}) {
      SCOPED_TRACE(std::string(append_mode ? "append " : "create ") + std::to_string(limit_bytes));
      std::string name = append_mode ? "A.STR" : "C.STR";
      {
        FileSizeLimit limit(limit_bytes);
        ASSERT_TRUE(limit.ok());
        auto f = append_mode ? host.append(name) : host.create(name);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(write_text(*f, std::string(first, 'a')));
        EXPECT_FALSE(write_text(*f, std::string(first, 'b')));
        EXPECT_EQ(f->size(), static_cast<int64_t>(limit_bytes));
        EXPECT_TRUE(f->truncate(static_cast<int64_t>(first)));
        EXPECT_EQ(f->size(), static_cast<int64_t>(first));
        EXPECT_TRUE(write_text(*f, std::string(30, 'c')));
        EXPECT_TRUE(f->close());
      }
      EXPECT_TRUE(slurp(name) == std::string(first, 'a') + std::string(30, 'c'));
      fs::remove(root_ / name);
    }
  }
}

// A large output, written in many writes, created or appended to: at every moment the file
// holds exactly the bytes written (a cut back included), and once closed it keeps no disk room
// past its end, whatever was taken ahead for the writes.
TEST_F(HostFilesTest, ALargeOutputHoldsExactlyItsBytesAndNoRoomPastThem) {
  HostFiles host(root_.string());
  constexpr size_t kChunk = 300 * 1024 + 7;
  for (bool append_mode : {false, true}) {
    SCOPED_TRACE(append_mode ? "append" : "create");
    const std::string name = append_mode ? "A.STR" : "C.STR";
    std::string expected = append_mode ? "old line\r\n" : "";
    if (append_mode) make(name, expected);
    auto f = append_mode ? host.append(name) : host.create(name);
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 30; ++i) {
      const std::string chunk(kChunk, static_cast<char>('a' + i % 26));
      ASSERT_TRUE(write_text(*f, chunk));
      expected += chunk;
      ASSERT_EQ(f->size(), static_cast<int64_t>(expected.size())) << "after write " << i;
      if (i == 20) {
        // Cut back into the middle of the file, as after a failed write, and go on from there.
        expected.resize(4 * kChunk + 11);
        ASSERT_TRUE(f->truncate(static_cast<int64_t>(expected.size())));
        ASSERT_EQ(f->size(), static_cast<int64_t>(expected.size()));
      }
    }
    ASSERT_TRUE(f->close());
    EXPECT_TRUE(slurp(name) == expected) << "the file's bytes differ from those written";
    struct stat st;
    ASSERT_EQ(::stat((root_ / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(expected.size()));
    // Whole blocks for the bytes, and a little for the file system's own bookkeeping at most.
    EXPECT_LT(static_cast<int64_t>(st.st_blocks) * 512, st.st_size + 256 * 1024);
  }
}

TEST_F(HostFilesTest, WriteToAFullDiskFails) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  HostFiles host(root_.string());
  auto f = host.append("C:\\DEV\\FULL");
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(write_text(*f, "line\r\n"));
}

// An output file is written under its working name and takes its name at close; an old file of
// that name goes at once (the run empties it), and an appended file goes back to its working name
// until it is closed. So a kill at any moment leaves no cut line under an output name.
TEST_F(HostFilesTest, OutputIsWrittenUnderItsWorkingNameUntilClosed) {
  HostFiles host(root_.string());
  make("8.STR", "old line\r\n");
  auto f = host.create("8.STR");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(names(), std::vector<std::string>{"8.STR.UNFINISHED"});
  EXPECT_TRUE(write_text(*f, "new 1\r\n"));
  EXPECT_EQ(slurp("8.STR.UNFINISHED"), "new 1\r\n");
  EXPECT_TRUE(f->close());
  EXPECT_EQ(names(), std::vector<std::string>{"8.STR"});
  EXPECT_EQ(host.file_size("8.STR"), 7);

  f = host.append("8.STR");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(names(), std::vector<std::string>{"8.STR.UNFINISHED"});
  EXPECT_EQ(f->size(), 7);
  EXPECT_TRUE(write_text(*f, "new 2\r\n"));
  f.reset();  // closing by destruction renames too
  EXPECT_EQ(names(), std::vector<std::string>{"8.STR"});
  EXPECT_EQ(slurp("8.STR"), "new 1\r\nnew 2\r\n");

  // A working file left by a killed run is replaced, never appended to.
  make("7.STR.UNFINISHED", "stale, cut li");
  f = host.create("7.STR");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->close());
  EXPECT_EQ(slurp("7.STR"), "");
  EXPECT_EQ(host.file_size("7.STR.UNFINISHED"), -1);
}

// A final name that is a symbolic link, to a file or to nothing, is refused for every way of
// opening; the link and what it names stay as they were. A working name that is a link is not
// followed either.
TEST_F(HostFilesTest, SymbolicLinksAreNeverFollowedForOutput) {
  HostFiles host(root_.string());
  make("victim", "precious\n");
  fs::create_symlink("victim", root_ / "A.STR");
  fs::create_symlink("nowhere", root_ / "B.STR");
  fs::create_symlink("victim", root_ / "C.STR.UNFINISHED");
  for (const char* name : {"A.STR", "B.STR"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(host.create(name), nullptr);
    EXPECT_EQ(host.last_open_problem(), OpenProblem::kSymbolicLink);
    EXPECT_EQ(host.append(name), nullptr);
    EXPECT_EQ(host.last_open_problem(), OpenProblem::kSymbolicLink);
    EXPECT_FALSE(host.truncate_existing(name));
    EXPECT_TRUE(fs::is_symlink(root_ / name));
  }
  auto c = host.create("C.STR");
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(write_text(*c, "line\r\n"));
  EXPECT_TRUE(c->close());
  EXPECT_EQ(slurp("C.STR"), "line\r\n");
  EXPECT_EQ(slurp("victim"), "precious\n");
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));
}

// The SQLite database's file: written and read at any place under its working name, put in
// place by the rename, removed when dropped; an old file of the final name stays until then.
TEST_F(HostFilesTest, ALibraryFileIsBuiltUnderItsWorkingName) {
  HostFiles host(root_.string());
  make("out/cust.db", "the earlier salvage");
  make("out/cust.db.UNFINISHED", "stale, from a killed run");
  EXPECT_EQ(host.prepare_library_file("OUT\\cust.db"), "");
  EXPECT_EQ(names("out"), std::vector<std::string>{"cust.db"});
  auto f = host.create_library_file("OUT\\cust.db");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(names("out"), (std::vector<std::string>{"cust.db", "cust.db.UNFINISHED"}));
  const auto bytes = [](std::string_view t) { return reinterpret_cast<const uint8_t*>(t.data()); };
  EXPECT_TRUE(f->write_at(8, bytes("page two"), 8));
  EXPECT_TRUE(f->write_at(0, bytes("page one"), 8));
  EXPECT_EQ(f->size(), 16);
  std::string back(20, '?');
  EXPECT_EQ(f->read_at(4, reinterpret_cast<uint8_t*>(back.data()), back.size()), 12);
  EXPECT_EQ(back.substr(0, 12), " onepage two");
  EXPECT_TRUE(f->truncate(12));
  EXPECT_TRUE(f->sync());
  f.reset();
  EXPECT_EQ(slurp("out/cust.db"), "the earlier salvage");
  EXPECT_EQ(host.finish_library_file("OUT\\cust.db"), 0);
  EXPECT_EQ(names("out"), std::vector<std::string>{"cust.db"});
  EXPECT_EQ(slurp("out/cust.db"), "page onepage");
  // A new name is spelt as given; a dropped one leaves nothing.
  EXPECT_EQ(host.prepare_library_file("OUT\\New.db"), "");
  ASSERT_NE(host.create_library_file("OUT\\New.db"), nullptr);
  EXPECT_EQ(names("out"), (std::vector<std::string>{"New.db.UNFINISHED", "cust.db"}));
  host.drop_library_file("OUT\\New.db");
  EXPECT_EQ(names("out"), std::vector<std::string>{"cust.db"});
  // Without its directory nothing is made, and the reason is kept.
  EXPECT_EQ(host.create_library_file("GONE\\x.db"), nullptr);
  EXPECT_EQ(host.last_open_error(), ENOENT);
}

// The database's file is never made over a link, a directory or the file being read, by
// whatever name; a file only looked at (is it an earlier salvage's?) is no source.
TEST_F(HostFilesTest, ALibraryFileNeverTakesThePlaceOfWhatItMustNot) {
  HostFiles host(root_.string());
  make("victim", "precious\n");
  make("cust.dtf", "database bytes");
  fs::create_symlink("victim", root_ / "link.db");
  fs::create_directory(root_ / "dir.db");
  fs::create_hard_link(root_ / "cust.dtf", root_ / "hard.db");
  fs::create_hard_link(root_ / "cust.dtf", root_ / "work.db.UNFINISHED");
  auto db = host.open_read("CUST.DTF");
  ASSERT_NE(db, nullptr);
  const std::string read = "is the database being read; give the SQLite file a name of its own";
  const struct {
    const char* name;
    std::string why;
  } cases[] = {
      {"link.db", "a symbolic link; give the database a name of its own"},
      {"dir.db", "a directory"},
      {"CUST.DTF", read},
      {"hard.db", read},
      {"work.db", read},  // its working name is the database
  };
  for (const auto& c : cases) EXPECT_EQ(host.prepare_library_file(c.name), c.why) << c.name;
  EXPECT_EQ(host.create_library_file("work.db"), nullptr);
  EXPECT_EQ(slurp("victim"), "precious\n");
  EXPECT_EQ(slurp("work.db.UNFINISHED"), "database bytes");
  EXPECT_EQ(host.inspect("link.db"), nullptr);  // not followed
  make("old.db", "an earlier salvage");
  auto looked = host.inspect("OLD.DB");
  ASSERT_NE(looked, nullptr);
  EXPECT_EQ(read_all(*looked), "an earlier salvage");
  EXPECT_EQ(host.prepare_library_file("OLD.DB"), "");
  EXPECT_NE(host.create("OLD.DB"), nullptr);
}

// Removed while open (the file, or its whole directory): the close says the bytes are lost.
TEST_F(HostFilesTest, OutputRemovedWhileOpenFailsAtClose) {
  HostFiles host(root_.string());
  fs::create_directory(root_ / "out");
  auto kept = host.create("out\\K.STR");
  auto gone = host.create("out\\G.STR");
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(gone, nullptr);
  EXPECT_TRUE(write_text(*gone, "line\r\n"));
  fs::remove(root_ / "out" / "G.STR.UNFINISHED");
  EXPECT_FALSE(gone->close());
  EXPECT_TRUE(kept->close());
  auto in_dir = host.create("out\\D.STR");
  ASSERT_NE(in_dir, nullptr);
  fs::remove_all(root_ / "out");
  EXPECT_FALSE(in_dir->close());
  // A device is written as it is: it is never renamed.
  if (fs::exists("/dev/null")) {
    auto null = host.create("C:\\DEV\\NULL");
    ASSERT_NE(null, nullptr);
    EXPECT_TRUE(write_text(*null, "x"));
    EXPECT_TRUE(null->close());
    EXPECT_TRUE(fs::exists("/dev/null"));
    EXPECT_FALSE(fs::exists("/dev/null.UNFINISHED"));
  }
}

}  // namespace
}  // namespace kx
