// Not dumpable and no core while secrets are held.
#include "platform/secret_hold.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace kx {

void secure_clear(void* p, size_t n) {
  volatile auto* bytes = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) bytes[i] = 0;
}

SecretHold::SecretHold() {
  was_dumpable_ = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  rlimit core{};
  have_core_ = getrlimit(RLIMIT_CORE, &core) == 0;
  if (have_core_) {
    core_cur_ = core.rlim_cur;
    core_max_ = core.rlim_max;
    core.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &core);
  }
}

SecretHold::~SecretHold() {
  if (have_core_) {
    const rlimit core{static_cast<rlim_t>(core_cur_), static_cast<rlim_t>(core_max_)};
    setrlimit(RLIMIT_CORE, &core);
  }
  if (was_dumpable_ == 1) prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

}  // namespace kx
