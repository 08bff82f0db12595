// Terminal input bytes into DOS key codes: a pure decoder fed bytes and elapsed time.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/keys.h"

namespace kx {

// One escape sequence a terminal sends for a key, and the DOS scan code it stands for.
struct KeySequence {
  std::string_view bytes;  // normalised form: modifiers dropped (see KeyDecoder)
  uint8_t scan;
};

// Every sequence the decoder knows (the table rows, in key_decoder.cpp).
std::span<const KeySequence> key_sequences();

// Turns the bytes a terminal sends into the bytes DOS getch would give: a plain key is its code
// page 437 byte, an extended key two bytes, 0 then the scan code.
//   Enter: CR or LF gives 13 (an LF straight after a CR is dropped); Backspace: DEL or BS gives 8;
//   Tab 9; NUL (Ctrl-Space) nothing; other control bytes as they are; printable ASCII as it is;
//   UTF-8 text gives its code page 437 byte, or nothing when code page 437 has no such character.
//   ESC starts a sequence. CSI (ESC [) and SS3 (ESC O) sequences are matched against the table
//   after dropping modifier parameters: "ESC [ 1 ; 5 A" counts as "ESC [ A", "ESC [ 5 ; 3 ~" as
//   "ESC [ 5 ~", "ESC O 5 P" as "ESC O P". A complete sequence the table lacks is dropped whole.
//   ESC followed by any other byte gives 27 and then that byte decoded afresh.
//   A lone ESC gives 27 once `kEscTimeoutMs` pass with no further byte; a sequence cut short by
//   the time-out gives 27 and its bytes as plain keys.
// No I/O and no clock of its own: the caller passes in bytes and the time that went by.
class KeyDecoder {
 public:
  static constexpr int kEscTimeoutMs = 50;

  void feed(uint8_t byte);
  // `ms` milliseconds went by with no byte.
  void elapse(int ms);

  bool has_key() const { return head_ != tail_; }
  int next_key();  // -1 when none
  // How long the caller may wait for input before calling elapse(): -1 means no limit (nothing
  // pending), otherwise the milliseconds until the pending ESC times out.
  int timeout_ms() const;

 private:
  enum class State { kGround, kEsc, kCsi, kSs3, kLinuxF, kUtf8 };
  void push(int key);
  void ground(uint8_t b);
  void finish_sequence(char final_byte);
  void flush_pending();

  State state_ = State::kGround;
  std::string seq_;  // the bytes of the pending sequence or UTF-8 character
  int utf8_left_ = 0;
  int idle_ms_ = 0;
  bool after_cr_ = false;
  // Output ring: more than any one input byte can produce.
  std::array<int, 64> out_{};
  size_t head_ = 0, tail_ = 0;
};

}  // namespace kx
