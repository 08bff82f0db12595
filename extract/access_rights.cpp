// The access rights check: the list found on the block grid, the log-in box, the comparison.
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
#include "ui/furniture.h"
#include "ui/screen_text.h"

namespace kx {

namespace {

constexpr int kBoxInner = 35;
constexpr size_t kUseridField = 21;
constexpr size_t kPasswordField = 11;
constexpr size_t kMaxEntrySize = kUseridField + kPasswordField + 4;
constexpr size_t kNameCells = 39;  // columns 24 to 62 of row 9
constexpr size_t kNameShown = 34;  // columns 24 to 57, inside the box

// Equal texts: the same bytes up to and including the first zero; a missing byte reads zero.
bool same_text(const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len) {
  for (size_t i = 0;; ++i) {
    const uint8_t ca = i < a_len ? a[i] : 0;
    const uint8_t cb = i < b_len ? b[i] : 0;
    if (ca != cb) return false;
    if (ca == 0) return true;
  }
}

void draw_box(Console& con, std::initializer_list<std::string_view> inner_lines) {
  con.textcolor(15);
  con.textbackground(3);
  int row = 7;
  con.gotoxy(22, row++);
  con.cputs(frame_top(kBoxInner));
  for (std::string_view text : inner_lines) {
    con.gotoxy(22, row++);
    con.cputs(framed(text, kBoxInner));
  }
  con.gotoxy(22, row);
  con.cputs(frame_bottom(kBoxInner));
}

// Reads one line into stored form; the typed text is cleared at once.
void read_entry(Console& con, bool hidden, size_t capacity, uint8_t* stored) {
  char buf[2 + kUseridField + 1] = {};
  buf[0] = static_cast<char>(capacity);
  const char* text = hidden ? read_hidden_line(con, buf) : con.cgets(buf);
  to_stored_form(text, static_cast<uint8_t>(buf[1]), stored, capacity);
  secure_clear(buf, sizeof buf);
}

}  // namespace

StoredLogin::~StoredLogin() {
  secure_clear(userid, sizeof userid);
  secure_clear(password, sizeof password);
}

void get_userid_and_password(Run& run, StoredLogin& login) {
  Console& con = run.con;
  con.window(1, 1, kCols, kRows);  // the whole screen is cleared, whatever window was in force
  con.clrscr();
  draw_box(con, {"", "", "", "  User Id:", "", " Password:", ""});

  con.window(24, 9, 24 + static_cast<int>(kNameCells) - 1, 9);
  con.textcolor(0);
  // Up to column 57: the box's right border at column 58 stays whole.
  write_field(con, run.name_ptr, kNameShown);

  con.window(35, 11, 55, 11);
  con.textcolor(0);
  read_entry(con, false, kUseridField, login.userid);

  // The password is echoed as blanks in the box's own colours: nothing of it reaches the screen.
  con.window(35, 13, 46, 13);
  con.textcolor(3);
  read_entry(con, true, kPasswordField, login.password);

  con.textmode(-1);
  con.clrscr();
}

int read_access_rights(Run& run) {
  return read_access_rights(run, get_userid_and_password);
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

void invalid_user(Console& con) {
  // The whole screen: after the lock box the window in force is its one-row password field.
  con.window(1, 1, kCols, kRows);
  con.clrscr();
  draw_box(con,
           {"", "", "   Not a valid user id/password", "", "        for this operation.", "", ""});
  con.textmode(-1);
  bong(con);
  cursor_home(con);
}

}  // namespace kx
