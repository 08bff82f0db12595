// Typed user ids and passwords: the stored form, clearing from memory.
#include "extract/secret_entry.h"

namespace kx {

void to_stored_form(const char* typed, size_t n, uint8_t* out, size_t out_size) {
  if (out_size == 0) return;
  size_t k = 0;
  for (; k < n && k + 1 < out_size; ++k) out[k] = stored_char(static_cast<uint8_t>(typed[k]));
  for (; k < out_size; ++k) out[k] = 0;
}

}  // namespace kx
