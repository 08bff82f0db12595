// The full-screen program on a pseudo-terminal for the benchmarks: started, driven to its scan.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

namespace kx::bench {

// Drains the pty for up to `ms`, keeping the last bytes in `seen`; true when `text` was seen.
inline bool drain(int master, int ms, std::string& seen, const std::string& text = "") {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  char buf[65536];
  while (Clock::now() < end) {
    if (!text.empty() && seen.find(text) != std::string::npos) return true;
    pollfd p{master, POLLIN, 0};
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
    if (poll(&p, 1, std::max(left, 0)) <= 0) continue;
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<size_t>(n));
    if (seen.size() > (1u << 20)) seen.erase(0, seen.size() - 4096);
  }
  return !text.empty() && seen.find(text) != std::string::npos;
}

// Starts `binary` on an 80x25 pty in `dir` (on the cores `cores` when given) and takes it
// through the warning box and the menu's D to the dialog, answering `db` and `out`: the scan
// starts as this returns. `master` gets the pty's master side; the caller drains it.
inline pid_t start_full_screen(const std::string& binary, const std::filesystem::path& dir,
                               int& master, const char* db = "DB.DTF\r", const char* out = "out\r",
                               const cpu_set_t* cores = nullptr) {
  winsize ws{25, 80, 0, 0};
  std::fflush(nullptr);
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    if (cores != nullptr) sched_setaffinity(0, sizeof *cores, cores);
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("TERM", "xterm", 1);
    execl(binary.c_str(), binary.c_str(), nullptr);
    _exit(127);
  }
  std::string seen;
  const std::pair<const char*, const char*> steps[] = {{"BETA SOFTWARE", "\r"},
                                                       {"MAIN MENU", "D"},
                                                       {"File name:", db},
                                                       {"Destination directory:", out}};
  for (const auto& [wait, keys] : steps) {
    if (!drain(master, 10000, seen, wait)) break;
    seen.clear();
    [[maybe_unused]] const ssize_t w = write(master, keys, std::strlen(keys));
  }
  return pid;
}

}  // namespace kx::bench
