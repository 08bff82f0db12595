// kill_bench [KILLS] [MIB] [DIR]: what SIGKILL at random moments of a scan leaves under the output
// names, for the program's write scheme and for two direct schemes it could have used.
//
// A database of MIB MiB (default 64) of eight-field records, every tenth of seven or nine, is
// made in a fresh directory under DIR (default $TMPDIR or /tmp). Each scheme is run KILLS times
// (default 100), each run killed by SIGKILL at a random moment of its scan (uniform between the
// first output file appearing and the scan's own length, measured once unkilled). After each kill
// every file under an output name (NN.STR) is compared with the lines the scan would give: a file
// that is not those lines up to a line end holds a cut line. The schemes:
//   batch        the program, `kalderix --batch --data DB -pout/` (working names, 64 KiB writes)
//   full screen  the program on a pseudo-terminal: menu D, file name, destination, the scan
//   direct 64K   the same scan in this process, writing 64 KiB pieces straight to NN.STR
//   per record   the same scan, one write() per record straight to NN.STR (the classic way)
//   working 64K  the same scan in this process through the program's own file services
// For each: the kills that came during the scan, the files under output names with a cut line,
// the kills that left a working file behind, and the scan's time unkilled.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/full_screen_run.h"
#include "extract/scan.h"
#include "extract/work_buffers.h"
#include "platform/headless_console.h"
#include "platform/host_files.h"
#include "tools/dtf_builder.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using kx::bench::drain;

#ifndef KX_BINARY
#define KX_BINARY "kalderix"
#endif

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The database and the text each output file must hold.
bool make_database(const fs::path& p, int64_t mib, std::map<std::string, std::string>& lines) {
  kx::testdb::DtfBuilder db(5);
  const int64_t target = mib << 20;
  int64_t size = 4096;
  for (int i = 0; size < target; ++i) {
    std::vector<std::string> f = {std::to_string(i),
                                  "1991.01.01",
                                  "LAST" + std::to_string(i % 977),
                                  "FIRST",
                                  "STREET " + std::to_string(i % 313),
                                  "CITY",
                                  "ST",
                                  std::to_string(10000 + i % 89999)};
    if (i % 10 == 3) f.pop_back();
    if (i % 10 == 7) f.push_back("EXTRA");
    const kx::testdb::Bytes chunk = kx::testdb::record_chunk(100 + i % 1999000, f);
    size += static_cast<int64_t>((chunk.size() + 63) / 64 * 64);
    db.put(chunk);
    std::string line;
    for (size_t k = 0; k < f.size(); ++k) line += (k ? ",\"" : "\"") + f[k] + "\"";
    lines[std::to_string(f.size()) + ".STR"] += line + "\r\n";
  }
  return db.write(p.string());
}

// Classic output: every file opened under its final name and written in place, as the program
// did before it wrote under working names. Reads go through the program's own services.
class DirectFiles : public kx::FileServices {
 public:
  explicit DirectFiles(const std::string& dir) : host_(dir) {}
  std::unique_ptr<kx::InputFile> open_read(std::string_view p) override {
    return host_.open_read(p);
  }
  std::unique_ptr<kx::OutputFile> create(std::string_view p, kx::NewName n) override {
    return open(p, false, n);
  }
  std::unique_ptr<kx::OutputFile> append(std::string_view p, kx::NewName n) override {
    return open(p, true, n);
  }
  bool truncate_existing(std::string_view p) override { return host_.truncate_existing(p); }
  int64_t file_size(std::string_view p) override { return host_.file_size(p); }
  kx::OpenProblem last_open_problem() const override { return kx::OpenProblem::kOther; }
  std::string read_problem(std::string_view p) override { return host_.read_problem(p); }
  std::optional<std::vector<std::string>> regular_files_in(std::string_view d) const override {
    return host_.regular_files_in(d);
  }
  bool remove_regular_file(std::string_view p) override { return host_.remove_regular_file(p); }
  int make_dirs(std::string_view d) override { return host_.make_dirs(d); }
  int dir_write_problem(std::string_view d) override { return host_.dir_write_problem(d); }
  std::optional<std::string> read_head(std::string_view p, size_t n) override {
    return host_.read_head(p, n);
  }
  std::unique_ptr<kx::ScratchFile> scratch() override { return host_.scratch(); }
  std::string prepare_library_file(std::string_view p) override {
    return host_.prepare_library_file(p);
  }
  std::unique_ptr<kx::LibraryFile> create_library_file(std::string_view p) override {
    return host_.create_library_file(p);
  }
  int finish_library_file(std::string_view p) override { return host_.finish_library_file(p); }
  void drop_library_file(std::string_view p) override { host_.drop_library_file(p); }
  std::unique_ptr<kx::InputFile> inspect(std::string_view p) override { return host_.inspect(p); }
  int current_drive() override { return 2; }
  std::string current_dir() override { return host_.current_dir(); }

 private:
  class Direct : public kx::OutputFile {
   public:
    explicit Direct(int fd) : fd_(fd) {}
    ~Direct() override { close(); }
    bool write(const uint8_t* data, size_t n) override {
      while (n > 0) {
        const ssize_t w = ::write(fd_, data, n);
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
      }
      return true;
    }
    int64_t size() const override {
      struct stat st;
      return ::fstat(fd_, &st) == 0 ? st.st_size : 0;
    }
    bool truncate(int64_t length) override { return ::ftruncate(fd_, length) == 0; }
    bool close() override {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      return true;
    }

   private:
    int fd_;
  };
  std::unique_ptr<kx::OutputFile> open(std::string_view p, bool append_mode, kx::NewName n) {
    const std::optional<std::string> path = host_.host_path(p, true, n);
    if (!path) return nullptr;
    const int fd =
        ::open(path->c_str(), O_WRONLY | O_CREAT | (append_mode ? O_APPEND : O_TRUNC), 0666);
    return fd < 0 ? nullptr : std::make_unique<Direct>(fd);
  }
  kx::HostFiles host_;
};

// The scan in this process over `files`, with `flush_bytes` gathered per write; never returns.
[[noreturn]] void scan_in_process(kx::FileServices& files, size_t flush_bytes) {
  kx::HeadlessBackend backend;
  backend.on_empty = [] { return 13; };
  kx::Console con(backend);
  kx::Run run(con, files);
  run.in_file = files.open_read("DB.DTF");
  if (!run.in_file || kx::allocate(run) == 0) _exit(2);
  run.file_length = run.in_file->size();
  run.name_ptr = "DB.DTF";
  run.dir = "OUT\\";
  kx::Scan scan(run, kx::ReadAhead::kDefaultPiece, kx::OutputFiles::kMaxOpenFromLimit, flush_bytes);
  scan.prepare();
  while (scan.step(4096)) {
  }
  scan.finish();
  _exit(scan.failed() ? 1 : 0);
}

struct Scheme {
  const char* name;
  // Starts the run in `dir` (output into dir/out); returns its pid and, for a run on a pty, the
  // master side to drain (-1 otherwise).
  std::function<pid_t(const fs::path& dir, int& master)> start;
};

pid_t start_batch(const fs::path& dir, int& master) {
  master = -1;
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int null = ::open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execl(KX_BINARY, KX_BINARY, "--batch", "--data", "DB.DTF", "-pout/", nullptr);
    _exit(127);
  }
  return pid;
}

pid_t start_full_screen(const fs::path& dir, int& master) {
  return kx::bench::start_full_screen(KX_BINARY, dir, master);
}

pid_t start_in_process(const fs::path& dir, int& master, bool direct, size_t flush_bytes) {
  master = -1;
  const pid_t pid = fork();
  if (pid == 0) {
    if (direct) {
      DirectFiles files(dir.string());
      scan_in_process(files, flush_bytes);
    }
    kx::HostFiles files(dir.string());
    scan_in_process(files, flush_bytes);
  }
  return pid;
}

bool output_started(const fs::path& out) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(out, ec)) {
    if (fs::file_size(e.path(), ec) > 0 && !ec) return true;
  }
  return false;
}

struct Tally {
  int kills = 0;         // kills that came before the scan was through
  int cut_files = 0;     // files under an output name with a cut line, over all kills
  int kills_cut = 0;     // kills that left at least one such file
  int left_working = 0;  // kills that left a working file
  double scan_s = 0;     // the scan unkilled, from its first output to its end
};

// Waits for the first output (draining a pty), then `delay` more; returns false when the run
// ended first.
bool wait_and_kill(pid_t pid, int master, const fs::path& out, double delay_s) {
  std::string seen;
  const auto give_up = Clock::now() + std::chrono::seconds(60);
  while (!output_started(out) && Clock::now() < give_up) {
    if (master >= 0) {
      drain(master, 1, seen);
    } else {
      usleep(200);
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
  }
  const auto at = Clock::now() + std::chrono::duration<double>(delay_s);
  while (Clock::now() < at) {
    if (master >= 0) {
      drain(master, 1, seen);
    } else {
      usleep(100);
    }
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status);
}

double time_unkilled(const Scheme& s, const fs::path& dir) {
  fs::remove_all(dir / "out");
  fs::create_directory(dir / "out");
  int master = -1;
  const pid_t pid = s.start(dir, master);
  std::string seen;
  while (!output_started(dir / "out")) {
    if (master >= 0) drain(master, 1, seen);
  }
  const auto t0 = Clock::now();
  if (master >= 0) {
    // The full screen waits for a key at the end: the closing line means the scan is through.
    drain(master, 120000, seen, "Extraction Complete!");
    const double t = std::chrono::duration<double>(Clock::now() - t0).count();
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(master);
    return t;
  }
  waitpid(pid, nullptr, 0);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int kills = argc > 1 ? std::atoi(argv[1]) : 100;
  const int64_t mib = argc > 2 ? std::atoll(argv[2]) : 64;
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = argc > 3 ? argv[3] : (tmp ? tmp : "/tmp");
  std::string tmpl = (base / "kxkillXXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return 1;
  const fs::path dir = tmpl;
  std::map<std::string, std::string> lines;
  std::printf("making a %lld MiB database in %s ...\n", static_cast<long long>(mib), dir.c_str());
  if (!make_database(dir / "DB.DTF", mib, lines)) return 1;

  const Scheme schemes[] = {
      {"batch", start_batch},
      {"full screen", start_full_screen},
      {"direct 64K",
       [](const fs::path& d, int& m) { return start_in_process(d, m, true, 64 * 1024); }},
      {"per record", [](const fs::path& d, int& m) { return start_in_process(d, m, true, 1); }},
      {"working 64K",
       [](const fs::path& d, int& m) { return start_in_process(d, m, false, 64 * 1024); }},
  };
  std::mt19937 rng(20261222);
  for (const Scheme& s : schemes) {
    Tally t;
    t.scan_s = time_unkilled(s, dir);
    std::uniform_real_distribution<double> when(0.0, t.scan_s);
    for (int k = 0; k < kills; ++k) {
      fs::remove_all(dir / "out");
      fs::create_directory(dir / "out");
      int master = -1;
      const pid_t pid = s.start(dir, master);
      const bool killed = wait_and_kill(pid, master, dir / "out", when(rng));
      if (master >= 0) close(master);
      bool complete = true, cut = false, working = false;
      for (const auto& [name, all] : lines) {
        const fs::path p = dir / "out" / name;
        working |= fs::exists(dir / "out" / (name + std::string(kx::kUnfinishedSuffix)));
        if (!fs::exists(p)) {
          complete = false;
          continue;
        }
        const std::string got = read_file(p);
        complete &= got.size() == all.size();
        const bool whole =
            all.compare(0, got.size(), got) == 0 && (got.empty() || got.ends_with("\r\n"));
        if (!whole) {
          ++t.cut_files;
          cut = true;
        }
      }
      if (killed && !complete) ++t.kills;
      t.kills_cut += cut ? 1 : 0;
      t.left_working += working ? 1 : 0;
    }
    std::printf(
        "%-12s scan %.3f s unkilled; %d of %d kills during the scan; %d kills left a cut line "
        "under an output name (%d files); %d left a working file\n",
        s.name, t.scan_s, t.kills, kills, t.kills_cut, t.cut_files, t.left_working);
    std::fflush(stdout);
  }
  if (std::getenv("KX_BENCH_KEEP") == nullptr) fs::remove_all(dir);
  return 0;
}
