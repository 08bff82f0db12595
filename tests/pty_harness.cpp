// The pseudo-terminal test harness: a program run as the foreground job of a pty.
#include "tests/pty_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/cp437.h"

// Runs a program on a new pty through two forks: the first child leads the session and waits, the
// second becomes the foreground job and execs the program. Output comes in through read_some,
// which feeds both the raw log and the grid, so the waiting methods are loops around it with a
// deadline. The end of the program is seen through the session leader, whose exit status carries
// the job's, and reap stores it once for later calls.
extern char** environ;

namespace kx::test {

namespace {

using Clock = std::chrono::steady_clock;

// Stops at 0 because poll() takes a negative time-out as "wait for ever"; callers treat 0 as
// expired.
int ms_left(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

std::unique_ptr<PtyProcess> PtyProcess::spawn(const std::vector<std::string>& argv,
                                              const std::string& cwd,
                                              const std::vector<std::string>& env,
                                              std::string& error, int cols, int rows) {
  if (argv.empty()) {
    error = "no program to run";
    return nullptr;
  }
  std::unique_ptr<PtyProcess> p(new PtyProcess());
  p->grid_ = VtGrid(cols, rows);
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  if (openpty(&p->master_, &p->slave_, nullptr, nullptr, &ws) != 0) {
    error = std::string("openpty: ") + std::strerror(errno);
    return nullptr;
  }
  fcntl(p->master_, F_SETFD, FD_CLOEXEC);
  fcntl(p->slave_, F_SETFD, FD_CLOEXEC);

  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  auto put = [&envs](const std::string& kv) {
    // The name keeps its '=', so setting TERM= leaves TERMINFO= alone. Entries from the caller
    // come after the default TERM and replace it.
    const auto name = kv.substr(0, kv.find('=') + 1);
    std::erase_if(envs, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    envs.push_back(kv);
  };
  put("TERM=xterm-256color");
  for (const auto& kv : env) put(kv);
  // These pointers refer into argv and envs, so envs must not change once they are taken.
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    return nullptr;
  }
  if (pid == 0) {
    // The session leader plays the shell: the program runs as its foreground job, so that
    // job control (Ctrl-Z, SIGCONT) works as under a real shell.
    setsid();
    // Needs the setsid() before it: only a session leader without a controlling terminal can
    // acquire one. The leader's own group is in the foreground until the job takes over.
    ioctl(p->slave_, TIOCSCTTY, 0);
    dup2(p->slave_, 0);
    dup2(p->slave_, 1);
    dup2(p->slave_, 2);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals and the blocked mask survive exec, so without this reset the program would
    // inherit those of the test runner.
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP, SIGTERM})
      ::signal(sig, SIG_DFL);
    const pid_t job = fork();
    if (job < 0) _exit(125);
    if (job == 0) {
      setpgid(0, 0);
      ::signal(SIGTTOU, SIG_IGN);
      // The job's new group is still in the background here, and tcsetpgrp() from there raises
      // SIGTTOU, which would stop it; hence the signal is ignored around the call.
      tcsetpgrp(0, getpid());
      ::signal(SIGTTOU, SIG_DFL);
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      execvpe(cargv[0], cargv.data(), cenv.data());
      _exit(127);
    }
    // Done in both processes, so the group exists whichever of them runs first.
    setpgid(job, job);
    int st = 0;
    while (waitpid(job, &st, 0) < 0 && errno == EINTR) {
    }
    // Passes the job's result on as an exit code: a job killed by SIGKILL (9) gives 137. A stopped
    // job does not end the wait above, as WUNTRACED is not asked for.
    _exit(WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : 124);
  }
  p->pid_ = pid;
  return p;
}

PtyProcess::~PtyProcess() {
  if (pid_ > 0 && !exited_) {
    const pid_t job = tcgetpgrp(master_);
    // The job has its own group, so killing the leader alone would leave it running.
    if (job > 0 && job != pid_) kill(-job, SIGKILL);
    kill(pid_, SIGKILL);
    reap(true);
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

void PtyProcess::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

bool PtyProcess::read_some(int timeout_ms) {
  pollfd pfd{master_, POLLIN, 0};
  const int r = poll(&pfd, 1, timeout_ms);
  if (r <= 0 || !(pfd.revents & POLLIN)) return false;
  char buf[4096];
  const ssize_t n = read(master_, buf, sizeof buf);
  if (n <= 0) return false;
  output_.append(buf, static_cast<size_t>(n));
  grid_.feed(std::string_view(buf, static_cast<size_t>(n)));
  return true;
}

void PtyProcess::pump(int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (true) {
    const int left = ms_left(deadline);
    if (left == 0) break;
    read_some(left);
  }
  while (read_some(0)) {
  }
}

// Tests the grid before reading, so text already shown succeeds at once. Reads are cut into slices
// of 50 ms to notice a program that ended well before the deadline. The condition is checked once
// per chunk read, so a text drawn and erased within one chunk can be missed.
bool PtyProcess::wait_for(const std::function<bool(const VtGrid&)>& done, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done(grid_)) {
    const int left = ms_left(deadline);
    if (left == 0) return false;
    if (!read_some(std::min(left, 50))) {
      reap(false);
      if (exited_) {  // nothing more will come but what is still buffered
        while (read_some(0)) {
        }
        return done(grid_);
      }
    }
  }
  return true;
}

bool PtyProcess::wait_for_text(std::string_view cp437, int timeout_ms) {
  const std::string text(cp437);
  return wait_for([&text](const VtGrid& g) { return g.contains(text); }, timeout_ms);
}

void PtyProcess::reap(bool block) {
  if (exited_ || pid_ <= 0) return;
  int st = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &st, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    exited_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
  }
}

int PtyProcess::wait_exit(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    reap(false);
    if (exited_) break;
    const int left = ms_left(deadline);
    if (left == 0) return -1;
    // Keeps reading while it waits: a program blocked on a full pty buffer could never exit.
    read_some(std::min(left, 20));
  }
  while (read_some(0)) {
  }
  return status_;
}

bool PtyProcess::wait_stopped(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    const pid_t job = tcgetpgrp(master_);
    // While the leader's group is still in front there is no job to look at yet.
    if (job > 0 && job != pid_) {
      std::ifstream stat("/proc/" + std::to_string(job) + "/stat");
      std::string line;
      std::getline(stat, line);
      // The name may itself hold spaces or parentheses, so the last ')' counts: in "41 (a) b) T
      // 40" the state is two characters after it.
      const auto paren = line.rfind(')');  // the state follows the command name
      if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'T') {
        while (read_some(0)) {  // what it wrote before it stopped
        }
        return true;
      }
    }
    const int left = ms_left(deadline);
    if (left == 0) return false;
    read_some(std::min(left, 10));
  }
}

void PtyProcess::resize(int cols, int rows) {
  // The grid changes first, so that what the program redraws on SIGWINCH is read into the new
  // size.
  grid_.resize(cols, rows);
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  ioctl(master_, TIOCSWINSZ, &ws);
}

void PtyProcess::send_signal(int sig) {
  if (pid_ <= 0 || exited_) return;
  const pid_t job = tcgetpgrp(master_);
  // The group's id is also the job's pid, so a positive value signals that process alone and not
  // its children.
  kill(job > 0 ? job : pid_, sig);
}

TermModes PtyProcess::modes() const {
  TermModes m;
  termios t{};
  if (tcgetattr(slave_, &t) != 0) return m;
  m.ok = true;
  m.canonical = t.c_lflag & ICANON;
  m.echo = t.c_lflag & ECHO;
  m.isig = t.c_lflag & ISIG;
  m.iexten = t.c_lflag & IEXTEN;
  m.icrnl = t.c_iflag & ICRNL;
  m.ixon = t.c_iflag & IXON;
  return m;
}

}  // namespace kx::test
