// Worker threads with the signals blocked, and the cores of the process's affinity.
#include "platform/worker_thread.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

namespace kx {

int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

std::thread start_worker(std::function<void()> work) {
  // A new thread inherits the creating thread's mask: block everything around its start, then
  // give the caller its own mask back whatever happened.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  struct Restore {
    sigset_t* mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, mask, nullptr); }
  } restore{&previous};
  return std::thread(std::move(work));
}

}  // namespace kx
