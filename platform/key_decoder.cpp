// The escape-sequence table of the terminals we serve, and the decoder's state machine.
#include "platform/key_decoder.h"

#include "platform/cp437.h"

namespace kx {

namespace {

// Sequences in normalised form (modifier parameters dropped; see key_decoder.h).
constexpr KeySequence kSequences[] = {
    // Cursor keys.
    {"\x1B[A", kScanUp},     // xterm, VTE, rxvt, Linux console, tmux: normal cursor mode
    {"\x1B[B", kScanDown},   //   same terminals
    {"\x1B[C", kScanRight},  //   same terminals
    {"\x1B[D", kScanLeft},   //   same terminals
    {"\x1BOA", kScanUp},     // xterm, VTE, tmux, VT100: application cursor mode (DECCKM)
    {"\x1BOB", kScanDown},   //   same terminals
    {"\x1BOC", kScanRight},  //   same terminals
    {"\x1BOD", kScanLeft},   //   same terminals
    // Home and End.
    {"\x1B[H", kScanHome},   // xterm, VTE, kitty: normal cursor mode
    {"\x1B[F", kScanEnd},    //   same terminals
    {"\x1BOH", kScanHome},   // xterm, VTE: application cursor mode
    {"\x1BOF", kScanEnd},    //   same terminals
    {"\x1B[1~", kScanHome},  // Linux console, screen, tmux, PuTTY (VT220 Find key)
    {"\x1B[4~", kScanEnd},   //   same terminals (VT220 Select key)
    {"\x1B[7~", kScanHome},  // rxvt, urxvt
    {"\x1B[8~", kScanEnd},   //   rxvt, urxvt
    // The editing keypad.
    {"\x1B[2~", kScanIns},   // xterm, VTE, rxvt, Linux console, tmux, PuTTY (VT220)
    {"\x1B[3~", kScanDel},   //   same terminals
    {"\x1B[5~", kScanPgUp},  //   same terminals
    {"\x1B[6~", kScanPgDn},  //   same terminals
    // Function keys.
    {"\x1BOP", kScanF1},        // xterm, VTE, kitty, tmux, VT100 PF1-PF4
    {"\x1BOQ", kScanF1 + 1},    //   same terminals
    {"\x1BOR", kScanF1 + 2},    //   same terminals
    {"\x1BOS", kScanF1 + 3},    //   same terminals
    {"\x1B[P", kScanF1},        // xterm with modifiers (CSI 1;2P) after normalising
    {"\x1B[Q", kScanF1 + 1},    //   same
    {"\x1B[R", kScanF1 + 2},    //   same
    {"\x1B[S", kScanF1 + 3},    //   same
    {"\x1B[[A", kScanF1},       // Linux console F1-F5
    {"\x1B[[B", kScanF1 + 1},   //   Linux console
    {"\x1B[[C", kScanF1 + 2},   //   Linux console
    {"\x1B[[D", kScanF1 + 3},   //   Linux console
    {"\x1B[[E", kScanF1 + 4},   //   Linux console
    {"\x1B[11~", kScanF1},      // rxvt, PuTTY (ESC[n~ mode), old xterm: F1-F4
    {"\x1B[12~", kScanF1 + 1},  //   same terminals
    {"\x1B[13~", kScanF1 + 2},  //   same terminals
    {"\x1B[14~", kScanF1 + 3},  //   same terminals
    {"\x1B[15~", kScanF1 + 4},  // xterm, VTE, rxvt, tmux, PuTTY, Linux console (F6 on): F5
    {"\x1B[17~", kScanF1 + 5},  //   F6, same terminals
    {"\x1B[18~", kScanF1 + 6},  //   F7
    {"\x1B[19~", kScanF1 + 7},  //   F8
    {"\x1B[20~", kScanF1 + 8},  //   F9
    {"\x1B[21~", kScanF10},     //   F10
    {"\x1B[23~", kScanF11},     //   F11
    {"\x1B[24~", kScanF12},     //   F12
};

int lookup(std::string_view seq) {
  for (const auto& k : kSequences)
    if (k.bytes == seq) return k.scan;
  return -1;
}

}  // namespace

std::span<const KeySequence> key_sequences() {
  return kSequences;
}

void KeyDecoder::push(int key) {
  if (tail_ - head_ >= out_.size()) return;  // full: the caller is not reading; drop
  out_[tail_ % out_.size()] = key;
  ++tail_;
}

int KeyDecoder::next_key() {
  if (head_ == tail_) return -1;
  const int k = out_[head_ % out_.size()];
  ++head_;
  if (head_ == tail_) head_ = tail_ = 0;
  return k;
}

int KeyDecoder::timeout_ms() const {
  if (state_ == State::kGround || state_ == State::kUtf8) return -1;
  return idle_ms_ >= kEscTimeoutMs ? 0 : kEscTimeoutMs - idle_ms_;
}

void KeyDecoder::elapse(int ms) {
  if (ms <= 0) return;
  after_cr_ = false;
  if (state_ == State::kGround || state_ == State::kUtf8) return;
  idle_ms_ += ms;
  if (idle_ms_ >= kEscTimeoutMs) flush_pending();
}

// The pending sequence was cut short: ESC, then its other bytes as typed.
void KeyDecoder::flush_pending() {
  const std::string rest = seq_.size() > 1 ? seq_.substr(1) : std::string();
  state_ = State::kGround;
  seq_.clear();
  push(27);
  for (const char c : rest) ground(static_cast<uint8_t>(c));
}

void KeyDecoder::feed(uint8_t b) {
  idle_ms_ = 0;
  switch (state_) {
    case State::kGround:
      ground(b);
      return;
    case State::kUtf8:
      if ((b & 0xC0) != 0x80) {  // broken character: dropped, the byte taken afresh
        state_ = State::kGround;
        ground(b);
        return;
      }
      seq_.push_back(static_cast<char>(b));
      if (--utf8_left_ == 0) {
        const int ch = cp437_from_utf8(seq_);
        if (ch >= 0) push(ch);
        state_ = State::kGround;
      }
      return;
    case State::kEsc:
      if (b == '[') {
        state_ = State::kCsi;
        seq_.push_back('[');
      } else if (b == 'O') {
        state_ = State::kSs3;
        seq_.push_back('O');
      } else {  // ESC then a plain byte (Alt+key, or Esc typed quickly before a key)
        state_ = State::kGround;
        seq_.clear();
        push(27);
        ground(b);
      }
      return;
    case State::kCsi:
      if (seq_.size() == 2 && b == '[') {
        state_ = State::kLinuxF;
        seq_.push_back('[');
      } else if (b >= 0x40 && b <= 0x7E) {
        finish_sequence(static_cast<char>(b));
      } else if (b >= 0x20 && b <= 0x3F) {
        if (seq_.size() < 32) seq_.push_back(static_cast<char>(b));
      } else {  // not a sequence byte: give up on the sequence, take the byte afresh
        state_ = State::kGround;
        seq_.clear();
        ground(b);
      }
      return;
    case State::kSs3:
      if (b >= '0' && b <= '9') {  // modifier digit of old xterms: dropped
        return;
      }
      state_ = State::kGround;
      seq_ = std::string("\x1BO") + static_cast<char>(b);
      if (const int scan = lookup(seq_); scan >= 0) {
        push(0);
        push(scan);
      }
      seq_.clear();
      return;
    case State::kLinuxF:
      state_ = State::kGround;
      seq_.push_back(static_cast<char>(b));
      if (const int scan = lookup(seq_); scan >= 0) {
        push(0);
        push(scan);
      }
      seq_.clear();
      return;
  }
}

// A CSI sequence is complete: normalise and look it up.
void KeyDecoder::finish_sequence(char final_byte) {
  std::string_view params(seq_);
  params.remove_prefix(2);  // ESC [
  state_ = State::kGround;
  std::string norm = "\x1B[";
  const bool private_params = !params.empty() && (params[0] < '0' || params[0] > ';');
  if (!private_params) {
    const auto first = params.substr(0, params.find(';'));
    // "CSI 1 ; m X": xterm's modified cursor and function keys; the 1 is a placeholder.
    if (final_byte == '~')
      norm += first;
    else if (!(first.empty() || first == "1"))
      norm = "";
    if (!norm.empty()) {
      norm += final_byte;
      if (const int scan = lookup(norm); scan >= 0) {
        push(0);
        push(scan);
      }
    }
  }
  seq_.clear();
}

void KeyDecoder::ground(uint8_t b) {
  const bool after_cr = after_cr_;
  after_cr_ = false;
  if (b == 0x1B) {
    state_ = State::kEsc;
    seq_.assign(1, '\x1B');
    return;
  }
  if (b == '\r') {
    after_cr_ = true;
    push(13);
    return;
  }
  if (b == '\n') {
    if (!after_cr) push(13);
    return;
  }
  if (b == 0x7F || b == 0x08) {
    push(8);
    return;
  }
  if (b == 0x00) return;  // Ctrl-Space: a 0 here would be taken for an extended key's first byte
  if (b < 0x80) {
    push(b);
    return;
  }
  const int len = utf8_length(b);
  if (len < 2) return;  // a byte that starts no character
  state_ = State::kUtf8;
  seq_.assign(1, static_cast<char>(b));
  utf8_left_ = len - 1;
}

}  // namespace kx
