// The key decoder: escape sequences, plain keys, the lone Esc time-out and UTF-8 input.
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kx {
namespace {

std::string printable(std::string_view bytes) {
  std::string s;
  for (unsigned char c : bytes) {
    if (c == 0x1B)
      s += "ESC";
    else if (c < 0x20 || c >= 0x7F)
      s += "\\x" + std::to_string(c);
    else
      s.push_back(static_cast<char>(c));
  }
  return s;
}

std::vector<int> keys_of(KeyDecoder& d) {
  std::vector<int> out;
  while (d.has_key()) out.push_back(d.next_key());
  return out;
}

// Feeds the bytes as one burst (as one read() would bring them) and collects the keys.
std::vector<int> decode(std::string_view bytes, KeyDecoder& d) {
  for (unsigned char c : bytes) d.feed(c);
  return keys_of(d);
}

std::vector<int> decode(std::string_view bytes) {
  KeyDecoder d;
  return decode(bytes, d);
}

TEST(KeyDecoder, EveryTableRowGivesItsScanCode) {
  for (const auto& row : key_sequences()) {
    EXPECT_EQ(decode(row.bytes), (std::vector<int>{0, row.scan})) << printable(row.bytes);
  }
}

TEST(KeyDecoder, SequencesOfRealTerminals) {
  struct Case {
    std::string_view bytes;
    int scan;
  } cases[] = {
      {"\x1B[A", 72},
      {"\x1B[B", 80},
      {"\x1B[C", 77},
      {"\x1B[D", 75},
      {"\x1BOA", 72},
      {"\x1BOD", 75},
      {"\x1B[H", 71},
      {"\x1B[F", 79},
      {"\x1BOH", 71},
      {"\x1BOF", 79},
      {"\x1B[1~", 71},
      {"\x1B[4~", 79},
      {"\x1B[7~", 71},
      {"\x1B[8~", 79},
      {"\x1B[2~", 82},
      {"\x1B[3~", 83},
      {"\x1B[5~", 73},
      {"\x1B[6~", 81},
      {"\x1BOP", 59},
      {"\x1BOQ", 60},
      {"\x1BOR", 61},
      {"\x1BOS", 62},
      {"\x1B[15~", 63},
      {"\x1B[17~", 64},
      {"\x1B[18~", 65},
      {"\x1B[19~", 66},
      {"\x1B[20~", 67},
      {"\x1B[21~", 68},
      {"\x1B[23~", 133},
      {"\x1B[24~", 134},
      {"\x1B[[A", 59},
      {"\x1B[[B", 60},
      {"\x1B[[C", 61},
      {"\x1B[[D", 62},
      {"\x1B[[E", 63},
      {"\x1B[11~", 59},
      {"\x1B[14~", 62},
      // With modifiers, xterm style: the key itself counts.
      {"\x1B[1;5A", 72},
      {"\x1B[1;2D", 75},
      {"\x1B[5;5~", 73},
      {"\x1B[3;2~", 83},
      {"\x1B[1;2P", 59},
      {"\x1B[24;5~", 134},
      {"\x1BO5P", 59},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode(c.bytes), (std::vector<int>{0, c.scan})) << printable(c.bytes);
}

TEST(KeyDecoder, PlainKeys) {
  struct Case {
    std::string_view bytes;
    std::vector<int> keys;
  } cases[] = {
      {"\r", {13}},
      {"\n", {13}},
      {"\r\n", {13}},  // one Enter, not two
      {"\n\n", {13, 13}},
      {"\r\r", {13, 13}},
      {"\x7F", {8}},
      {"\x08", {8}},
      {"\t", {9}},
      {"aZ9 ~", {'a', 'Z', '9', ' ', '~'}},
      {"\x01\x19", {1, 25}},  // control letters as DOS gives them
      {"y\x1B[Bn", {'y', 0, 80, 'n'}},
      {std::string_view("\0H", 2), {'H'}},  // a NUL byte must not pass for an extended key
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.keys) << printable(c.bytes);
}

TEST(KeyDecoder, LoneEscIsDecidedByTheTimeout) {
  KeyDecoder d;
  EXPECT_EQ(d.timeout_ms(), -1);
  d.feed(0x1B);
  EXPECT_FALSE(d.has_key());
  EXPECT_EQ(d.timeout_ms(), KeyDecoder::kEscTimeoutMs);
  d.elapse(KeyDecoder::kEscTimeoutMs - 1);
  EXPECT_FALSE(d.has_key());
  EXPECT_EQ(d.timeout_ms(), 1);
  d.elapse(1);
  EXPECT_EQ(keys_of(d), std::vector<int>{27});
  EXPECT_EQ(d.timeout_ms(), -1);
  // The decoder is back in its ground state.
  EXPECT_EQ(decode("\x1B[A", d), (std::vector<int>{0, 72}));
}

TEST(KeyDecoder, SequenceWithPausesShorterThanTheTimeoutStaysOneKey) {
  KeyDecoder d;
  d.feed(0x1B);
  d.elapse(30);
  d.feed('[');
  d.elapse(30);  // the time-out counts from the last byte
  d.feed('6');
  d.elapse(49);
  d.feed('~');
  EXPECT_EQ(keys_of(d), (std::vector<int>{0, 81}));
}

TEST(KeyDecoder, SequenceCutShortByTheTimeoutGivesItsBytes) {
  struct Case {
    std::string_view bytes;
    std::vector<int> keys;
  } cases[] = {
      {"\x1B[", {27, '['}},
      {"\x1BO", {27, 'O'}},
      {"\x1B[[", {27, '[', '['}},
      {"\x1B\x1B", {27, 27}},  // Esc pressed twice
  };
  for (const auto& c : cases) {
    KeyDecoder d;
    for (unsigned char b : c.bytes) d.feed(b);
    d.elapse(KeyDecoder::kEscTimeoutMs);
    EXPECT_EQ(keys_of(d), c.keys) << printable(c.bytes);
  }
}

TEST(KeyDecoder, EscBeforeAPlainByteAndUnknownSequences) {
  struct Case {
    std::string_view bytes;
    std::vector<int> keys;
  } cases[] = {
      {"\x1Bx", {27, 'x'}},                             // Alt+x, or Esc typed just before x
      {"\x1B\r", {27, 13}},      {"\x1B[99~a", {'a'}},  // unknown key: dropped whole
      {"\x1B[<0;12;5Ma", {'a'}},                        // mouse report
      {"\x1B[?1;2ca", {'a'}},                           // device attributes answer
      {"\x1B[2Aa", {'a'}},                              // a cursor movement, not a key
      {"\x1BOZa", {'a'}},                               // unknown SS3 key
      {"\x1B[[Za", {'a'}},                              // unknown Linux console key
      {"\x1B[1\ra", {13, 'a'}},                         // a control byte breaks the sequence off
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.keys) << printable(c.bytes);
}

TEST(KeyDecoder, Utf8InputBecomesCodePage437) {
  struct Case {
    std::string_view bytes;
    std::vector<int> keys;
  } cases[] = {
      {"é", {0x82}},
      {"Ñü", {0xA5, 0x81}},
      {"╒═╕", {0xD5, 0xCD, 0xB8}},
      {"β", {0xE1}},
      {"€a", {'a'}},  // no code page 437 byte: ignored
      {"\xC3"
       "a",
       {'a'}},  // broken character dropped, the next byte kept
      {"\xFF"
       "a",
       {'a'}},  // a byte that starts nothing
      {"\x80"
       "a",
       {'a'}},                      // stray continuation byte
      {"\xE2\x95\x1B[A", {0, 72}},  // broken character, then a key
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.keys) << printable(c.bytes);
}

TEST(KeyDecoder, Utf8CharacterSplitAcrossReadsIsNotTimedOut) {
  KeyDecoder d;
  d.feed(0xE2);
  EXPECT_EQ(d.timeout_ms(), -1);
  d.elapse(500);
  d.feed(0x96);
  d.feed(0x91);
  EXPECT_EQ(keys_of(d), std::vector<int>{0xB0});  // ░
}

TEST(KeyDecoder, LfAfterAPauseIsAnotherEnter) {
  KeyDecoder d;
  d.feed('\r');
  d.elapse(10);
  d.feed('\n');
  EXPECT_EQ(keys_of(d), (std::vector<int>{13, 13}));
}

TEST(KeyDecoder, EveryExtendedKeyHasARow) {
  const int wanted[] = {59,  60, 61, 62, 63, 64, 65, 66, 67, 68, 133,
                        134, 71, 72, 73, 75, 77, 79, 80, 81, 82, 83};
  for (int scan : wanted) {
    bool found = false;
    for (const auto& row : key_sequences()) found = found || row.scan == scan;
    EXPECT_TRUE(found) << "scan code " << scan;
  }
}

}  // namespace
}  // namespace kx
