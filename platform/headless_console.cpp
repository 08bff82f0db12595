// The headless console backend: keys from a script, a virtual clock, tones recorded.
#include "platform/headless_console.h"

namespace kx {

void HeadlessBackend::keys(const std::string& bytes) {
  for (char c : bytes) script_.push_back(static_cast<uint8_t>(c));
}

void HeadlessBackend::key(int byte) {
  script_.push_back(byte & 0xFF);
}

void HeadlessBackend::ext(int scan) {
  script_.push_back(0);
  script_.push_back(scan & 0xFF);
}

int HeadlessBackend::read_key() {
  if (script_.empty()) {
    if (on_empty) return on_empty() & 0xFF;
    throw ScriptExhausted();
  }
  const int key = script_.front();
  script_.pop_front();
  return key;
}

// A new tone ends the one sounding: the speaker plays one frequency at a time.
void HeadlessBackend::sound(unsigned hz) {
  nosound();
  tones_.push_back(Tone{hz, now_ms_, 0});
  sounding_ = true;
}

void HeadlessBackend::nosound() {
  if (!sounding_) return;
  tones_.back().duration_ms = now_ms_ - tones_.back().start_ms;
  sounding_ = false;
}

}  // namespace kx
