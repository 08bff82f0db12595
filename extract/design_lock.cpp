// The design lock: the lock flags and password of the form descriptor, the typed password.
//
// Form descriptor chunk, reached through the chunk index entry DF_HEADER.form_descriptor and
// read without any test: varlockflags:i32 at chunk byte 129 (0: not locked), varlockpw, the
// stored lock password, 10 bytes at byte 133, ended by its first zero byte.
#include "extract/design_lock.h"

#include <iterator>

#include "dbfile/layout.h"
#include "extract/indexed_chunk.h"
#include "extract/secret_entry.h"
#include "platform/secret_hold.h"

namespace kx {

namespace {

constexpr int64_t kLockFlagsAt = 129;
constexpr int64_t kLockPasswordAt = 133;
constexpr size_t kLockPasswordLen = 10;

// Stored forms are equal up to their first common zero byte, over at most 10 bytes.
bool same_password(const uint8_t* stored, const uint8_t* typed) {
  for (size_t i = 0; i < kLockPasswordLen; ++i) {
    if (stored[i] != typed[i]) return false;
    if (stored[i] == 0) return true;
  }
  return true;
}

}  // namespace

int16_t check_var_lock(Run& run) {
  return check_var_lock(run, [](Run& r, StoredLockPassword& stored) {
    if (r.prompter != nullptr) r.prompter->lock_password(stored);
  });
}

int16_t check_var_lock(Run& run, const AskLockPassword& ask) {
  if (DF_HEADER::decode(run.d_header).dfver != 5) return 0;
  const SecretHold hold;  // the stored and the typed password live below
  InputFile& in = *run.in_file;
  const int32_t entry = DF_HEADER::decode(run.d_header).form_descriptor;

  // Any read that comes back short (the table entry, the flags, the password) leaves the file
  // locked with a password nobody can type.
  bool readable = false;
  uint8_t flags[4] = {};
  uint8_t stored[kLockPasswordLen + 1] = {};
  if (const std::optional<int64_t> chunk = indexed_chunk(run, entry)) {
    run.reporter->structure_found({Structure::kFormDescriptor, *chunk,
                                   kLockPasswordAt + static_cast<int64_t>(kLockPasswordLen)});
    readable = in.read_at(*chunk + kLockFlagsAt, flags, sizeof flags) == sizeof flags;
    if (readable && i32le(flags, 0) == 0) return 0;
    readable = readable &&
               in.read_at(*chunk + kLockPasswordAt, stored, kLockPasswordLen) == kLockPasswordLen;
  }

  uint8_t typed[kLockPasswordLen + 1] = {};
  ask(run, typed);
  const bool match = readable && same_password(stored, typed);
  secure_clear(typed, sizeof typed);
  secure_clear(stored, sizeof stored);
  return match ? 0 : -1;
}

}  // namespace kx
