// The typed answers a run needs: user id and password, the design lock password, the break
// question.
//
// extract/ asks through the Prompter the front end gives the run (Run::prompter): the full screen
// answers with the log-in, lock and break boxes of ui/, batch from the terminal or standard input.
// The answers come back in stored form (see extract/secret_entry.h), never as plain text kept
// beyond the call.
#pragma once

#include <cstdint>

#include "extract/reporter.h"

namespace kx {

// The typed user id and password in stored form, zero-filled behind the text; always
// terminated (at most 20 and 10 characters). Cleared from memory when destroyed.
struct StoredLogin {
  uint8_t userid[21] = {};
  uint8_t password[11] = {};
  StoredLogin() = default;
  StoredLogin(const StoredLogin&) = delete;
  StoredLogin& operator=(const StoredLogin&) = delete;
  ~StoredLogin();
};

// The design lock password in stored form: 10 bytes and a zero, zero-filled behind the text.
using StoredLockPassword = uint8_t[11];

enum class BreakAnswer : uint8_t { kGoOn, kQuit };

class Prompter {
 public:
  virtual ~Prompter() = default;
  // The user id and password for the access rights check. Called at most once per check, and
  // only when the list has entries. Answers that cannot be had (input ended) stay zero.
  virtual void login(StoredLogin& login) = 0;
  // The lock password; called only for a locked design.
  virtual void lock_password(StoredLockPassword& stored) = 0;
  // The user pressed Ctrl-Break during `step`, the scan (every gathered line is written by
  // then).
  virtual BreakAnswer break_question(Step step) = 0;
};

}  // namespace kx
