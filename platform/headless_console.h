// The headless console backend for tests: scripted keys, a virtual clock, recorded tones.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/console.h"

namespace kx {

// Thrown when a key is read and the script has none left: a test never hangs.
struct ScriptExhausted : std::runtime_error {
  ScriptExhausted() : std::runtime_error("key script exhausted") {}
};

struct Tone {
  unsigned hz;
  uint64_t start_ms;
  uint64_t duration_ms;  // up to nosound
};

class HeadlessBackend : public ConsoleBackend {
 public:
  // Keys as DOS bytes: plain bytes as they are; use ext(scan) for an extended key.
  void keys(const std::string& bytes);
  void key(int byte);
  void ext(int scan);  // 0 then scan
  size_t keys_left() const { return script_.size(); }

  // Called when a key is read and the script is empty, instead of throwing; returns the key
  // (lets a test answer prompts that come at unknown times). Optional.
  std::function<int()> on_empty;

  uint64_t now_ms() const { return now_ms_; }
  const std::vector<Tone>& tones() const { return tones_; }
  int presents() const { return presents_; }

  int read_key() override;
  bool key_waiting() override { return !script_.empty(); }
  void present(const ScreenCells&, int, int, bool, bool) override { ++presents_; }
  void sound(unsigned hz) override;
  void nosound() override;
  void delay(unsigned ms) override { now_ms_ += ms; }

 private:
  std::deque<int> script_;
  std::vector<Tone> tones_;
  uint64_t now_ms_ = 0;
  bool sounding_ = false;
  int presents_ = 0;
};

}  // namespace kx
