// Threads that work beside the main one: they never take the process's signals, and the cores
// the process may run on.
#pragma once

#include <functional>
#include <thread>

namespace kx {

// The cores this process may run on (its CPU affinity, as taskset sets it); at least 1.
int usable_cores();

// Starts `work` on a thread of its own with every signal blocked there, so that Ctrl-C, SIGTERM,
// a resize or a suspend reach the main thread as they do in a program of one thread (and break
// its waits with EINTR). Throws std::system_error when no thread can be started.
std::thread start_worker(std::function<void()> work);

}  // namespace kx
