// The design lock: the lock flags and password of the form descriptor, the password box.
//
// Form descriptor chunk, reached through the chunk index entry DF_HEADER.form_descriptor and
// read without any test: varlockflags:i32 at chunk byte 129 (0: not locked), varlockpw, the
// stored lock password, 10 bytes at byte 133, ended by its first zero byte.
#include "extract/design_lock.h"

#include <iterator>

#include "dbfile/chunk_index.h"
#include "dbfile/layout.h"
#include "extract/secret_entry.h"
#include "platform/secret_hold.h"
#include "ui/furniture.h"
#include "ui/screen_text.h"

namespace kx {

namespace {

constexpr int64_t kLockFlagsAt = 129;
constexpr int64_t kLockPasswordAt = 133;
constexpr size_t kLockPasswordLen = 10;
constexpr int kBoxInner = 35;

// Stored forms are equal up to their first common zero byte, over at most 10 bytes.
bool same_password(const uint8_t* stored, const uint8_t* typed) {
  for (size_t i = 0; i < kLockPasswordLen; ++i) {
    if (stored[i] != typed[i]) return false;
    if (stored[i] == 0) return true;
  }
  return true;
}

}  // namespace

void ask_lock_password(Run& run, uint8_t (&stored)[11]) {
  Console& con = run.con;
  con.clrscr();
  banner(con);
  con.window(22, 8, 63, 15);
  con.textcolor(15);
  con.textbackground(3);
  const std::string blank = framed("", kBoxInner);
  draw_lines(con, {frame_top(kBoxInner), blank, blank, blank, framed(" Password:", kBoxInner),
                   blank, frame_bottom(kBoxInner)});
  con.window(24, 9, 62, 10);
  con.textcolor(0);
  con.cputs("Database is VAR locked\n\r");
  con.cputs("Enter password to continue");

  // Echoed as blanks in the box's colours: nothing of the password reaches the screen.
  con.window(35, 12, 55, 12);
  con.textcolor(3);
  char buf[2 + kLockPasswordLen + 1] = {};
  buf[0] = static_cast<char>(kLockPasswordLen + 1);
  const char* text = read_hidden_line(con, buf);
  to_stored_form(text, static_cast<uint8_t>(buf[1]), stored, sizeof stored);
  secure_clear(buf, sizeof buf);
}

int16_t check_var_lock(Run& run) {
  return check_var_lock(run, ask_lock_password);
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
  if (const std::optional<int64_t> chunk = chunk_index_lookup(in, run.d_header, entry)) {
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
