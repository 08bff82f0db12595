// The access rights check: the list found on the block grid, the typed answers, the comparison.
//
// Access rights chunk (ctype 14) at a block start:
//   CHEAD        14 bytes; generation:i8 = number of entries, allsz = size of the list area
//   preamble     3 bytes (dfver 4) or 259 bytes (any other version), not read
//   entries      userid[21] password[11] rights (u8 for dfver 4, u32 otherwise), packed;
//                an entry is read while it starts below chunk byte 14 + allsz
// User ids and passwords are kept in stored form (see secret_entry.h); so are typed ones before
// they are compared, and every copy is cleared once the comparison is made.
#include "extract/access_rights.h"

#include <algorithm>

#include "dbfile/layout.h"
#include "extract/block_search.h"
#include "extract/secret_entry.h"
#include "platform/secret_hold.h"

namespace kx {

namespace {

constexpr size_t kUseridField = 21;
constexpr size_t kPasswordField = 11;
constexpr size_t kMaxEntrySize = kUseridField + kPasswordField + 4;

// Equal texts: the same bytes up to and including the first zero; a missing byte reads zero.
bool same_text(const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len) {
  for (size_t i = 0;; ++i) {
    const uint8_t ca = i < a_len ? a[i] : 0;
    const uint8_t cb = i < b_len ? b[i] : 0;
    if (ca != cb) return false;
    if (ca == 0) return true;
  }
}

}  // namespace

StoredLogin::~StoredLogin() {
  secure_clear(userid, sizeof userid);
  secure_clear(password, sizeof password);
}

int read_access_rights(Run& run) {
  return read_access_rights(run, [](Run& r, StoredLogin& login) {
    if (r.prompter != nullptr) r.prompter->login(login);
  });
}

int read_access_rights(Run& run, const AskLogin& ask) {
  InputFile& in = *run.in_file;
  const std::optional<int64_t> block =
      find_block(in, run.file_length, kCheadSize, [](std::span<const uint8_t> h) {
        return static_cast<int8_t>(byte_at(h, 10)) == kAccessRights;
      });
  if (!block) return 0;

  uint8_t head[kCheadSize] = {};
  in.read_at(*block, head, sizeof head);
  const CHEAD chead = CHEAD::decode(head);
  run.reporter->structure_found(
      {Structure::kAccessRights, *block, kCheadSize + int64_t{chead.allsz}});
  const int count = chead.generation;  // signed: 128 and up is no entry at all
  if (count == 0) return 1;

  const int64_t list_start = *block + kCheadSize;
  const SecretHold hold;  // outlives every copy of the login below
  StoredLogin login;
  ask(run, login);

  const bool v4 = DF_HEADER::decode(run.d_header).dfver == 4;
  const size_t entry_size = kUseridField + kPasswordField + (v4 ? 1 : 4);
  const int64_t list_end = list_start + chead.allsz;
  uint8_t entry[kMaxEntrySize];
  int granted = 0;
  int64_t pos = list_start + (v4 ? 3 : 259);
  for (int k = 0; pos < list_end && k < count; ++k, pos += static_cast<int64_t>(entry_size)) {
    // Bytes past the end of the file read as zero, so a cut entry has no rights.
    std::fill(std::begin(entry), std::end(entry), uint8_t{0});
    in.read_at(pos, entry, entry_size);
    const uint32_t rights = v4 ? entry[32] : u32le(entry, 32);
    if ((rights & 1u) != 0 && same_text(entry, kUseridField, login.userid, sizeof login.userid) &&
        same_text(entry + kUseridField, kPasswordField, login.password, sizeof login.password)) {
      granted = 1;
      break;
    }
  }
  secure_clear(entry, sizeof entry);
  return granted;
}

}  // namespace kx
