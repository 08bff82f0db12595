// The real kalderix binary run in a directory of its own, for tests of what a user sees: its
// status, standard output and standard error, the files in a folder.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/dtf_builder.h"

namespace kx::test {

struct Ran {
  int status = -1;  // the exit status, -1 when it did not exit
  std::string out, err;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the program with `args` in `dir`, standard input from /dev/null. `file_limit`, when not
// 0, is the file size limit of the run in bytes (as `ulimit -f` sets it, SIGXFSZ at its default).
inline Ran run_in(const std::filesystem::path& dir, const std::vector<std::string>& args,
                  rlim_t file_limit = 0) {
  const std::filesystem::path out = dir / ".stdout", err = dir / ".stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    if (file_limit != 0) {
      signal(SIGXFSZ, SIG_DFL);
      const rlimit lim{file_limit, file_limit};
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    std::vector<char*> argv{const_cast<char*>(KX_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KX_BINARY, argv.data());
    _exit(127);
  }
  Ran r;
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = slurp(out);
  r.err = slurp(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

// The names in a directory; empty when it is none.
inline std::set<std::string> files_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  if (!std::filesystem::is_directory(dir)) return names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// A database with a form design and records of two and three fields, each holding `who`.
inline testdb::Bytes sample_db(const std::string& who) {
  testdb::DtfBuilder b;
  b.put(testdb::design_chunk(testdb::design_body("FORM " + who)), 48);
  b.put(testdb::record_chunk(100, {who, "1"}));
  b.put(testdb::record_chunk(101, {who, "2", "x"}));
  return b.bytes();
}

inline void write(const std::filesystem::path& p, const testdb::Bytes& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kx::test
