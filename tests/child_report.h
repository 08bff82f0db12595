// Work that needs a limit of the whole process (the file size limit) run in a child process,
// which sends its findings back as text.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/host_files.h"

namespace kx::test {

// Runs `work` in a child whose files may not grow past `limit` bytes and returns the text it
// reported; nullopt when the child did not end normally after sending all of it. SIGXFSZ is at
// its default in the child, as a shell leaves it; the program's own start makes a write past the
// limit fail instead of ending the process, and so does the child before `work`.
inline std::optional<std::string> report_under_file_limit(
    rlim_t limit, const std::function<std::string()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    close(fds[0]);
    signal(SIGXFSZ, SIG_DFL);
    make_file_size_limit_a_write_error();
    const rlimit lim{limit, limit};
    setrlimit(RLIMIT_FSIZE, &lim);
    const std::string report = work();
    const bool sent =
        write(fds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  std::string report;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    report.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return report;
}

}  // namespace kx::test
