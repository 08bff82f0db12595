// The DOS key codes the screens read: plain keys as their byte, extended keys as 0 then a scan
// code.
#pragma once

#include <cstdint>

namespace kx {

inline constexpr int kKeyBackspace = 8;
inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyEsc = 27;
inline constexpr int kKeyExtended = 0;  // the first byte of an extended key

// Scan codes of the extended keys.
inline constexpr uint8_t kScanF1 = 59, kScanF10 = 68, kScanF11 = 133, kScanF12 = 134;
inline constexpr uint8_t kScanHome = 71, kScanUp = 72, kScanPgUp = 73, kScanLeft = 75;
inline constexpr uint8_t kScanRight = 77, kScanEnd = 79, kScanDown = 80, kScanPgDn = 81;
inline constexpr uint8_t kScanIns = 82, kScanDel = 83;

}  // namespace kx
