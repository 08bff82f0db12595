// Typed user ids and passwords: the stored form, a blind line input, clearing from memory.
#include "extract/secret_entry.h"

#include "platform/keys.h"

namespace kx {

void secure_clear(void* p, size_t n) {
  volatile auto* bytes = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) bytes[i] = 0;
}

void to_stored_form(const char* typed, size_t n, uint8_t* out, size_t out_size) {
  if (out_size == 0) return;
  size_t k = 0;
  for (; k < n && k + 1 < out_size; ++k) out[k] = stored_char(static_cast<uint8_t>(typed[k]));
  for (; k < out_size; ++k) out[k] = 0;
}

char* read_hidden_line(Console& con, char* buf) {
  const int capacity = static_cast<uint8_t>(buf[0]);
  const int room = capacity > 0 ? capacity - 1 : 0;
  int count = 0;
  for (;;) {
    const int key = con.getch();
    if (key == kKeyEnter) break;
    if (key == 0) {
      if (con.getch() != kScanLeft) continue;  // other extended keys are not part of a line
    } else if (key != kKeyBackspace) {
      if (count >= room) continue;
      buf[2 + count] = static_cast<char>(key);
      ++count;
      con.cputs(" ");
      continue;
    }
    // Backspace or Left: take back the last character; its blank stays blank.
    if (count == 0) continue;
    --count;
    buf[2 + count] = '\0';
    const int col = con.wherex();
    const int row = con.wherey();
    if (col > 1) {
      con.gotoxy(col - 1, row);
    } else if (row > 1) {
      con.gotoxy(con.win_right() - con.win_left() + 1, row - 1);
    }
  }
  buf[1] = static_cast<char>(count);
  buf[2 + count] = '\0';
  return buf + 2;
}

}  // namespace kx
