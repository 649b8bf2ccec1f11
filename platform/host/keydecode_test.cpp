#include "platform/host/keydecode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Keys = std::vector<std::uint8_t>;

Keys Ext(std::uint8_t scan) { return {0, scan}; }

Keys Decode(const std::string& bytes, bool utf8 = false, bool time_out = true) {
  KeyDecoder d(utf8);
  Keys keys;
  d.Feed(bytes, keys);
  if (time_out) d.TimedOut(keys);
  return keys;
}

std::string Show(const Keys& keys) {
  std::string s;
  for (auto k : keys) s += std::to_string(k) + " ";
  return s;
}

struct Case {
  const char* name;
  std::string bytes;
  Keys keys;
};

TEST(KeyDecoder, TerminalSequencesBecomePcKeys) {
  const Case cases[] = {
      {"plain letters", "yN", {'y', 'N'}},
      {"enter is CR", "\r", {13}},
      {"lone LF is Enter too", "\n", {13}},
      {"CR LF is one Enter", "\r\n", {13}},
      {"two LFs are two Enters", "\n\n", {13, 13}},
      {"DEL is backspace", "\x7f", {8}},
      {"BS is backspace", "\b", {8}},
      {"NUL is dropped", std::string("a\0b", 3), {'a', 'b'}},
      {"tab passes", "\t", {9}},
      {"up", "\x1b[A", Ext(scan::kUp)},
      {"down", "\x1b[B", Ext(scan::kDown)},
      {"right", "\x1b[C", Ext(scan::kRight)},
      {"left", "\x1b[D", Ext(scan::kLeft)},
      {"up, application mode", "\x1bOA", Ext(scan::kUp)},
      {"left, application mode", "\x1bOD", Ext(scan::kLeft)},
      {"ctrl-up with modifier", "\x1b[1;5A", Ext(scan::kUp)},
      {"home xterm", "\x1b[H", Ext(scan::kHome)},
      {"home SS3", "\x1bOH", Ext(scan::kHome)},
      {"home vt", "\x1b[1~", Ext(scan::kHome)},
      {"home rxvt", "\x1b[7~", Ext(scan::kHome)},
      {"end xterm", "\x1b[F", Ext(scan::kEnd)},
      {"end vt", "\x1b[4~", Ext(scan::kEnd)},
      {"end rxvt", "\x1b[8~", Ext(scan::kEnd)},
      {"insert", "\x1b[2~", Ext(scan::kIns)},
      {"delete", "\x1b[3~", Ext(scan::kDel)},
      {"shift-delete", "\x1b[3;2~", Ext(scan::kDel)},
      {"page up", "\x1b[5~", Ext(scan::kPgUp)},
      {"page down", "\x1b[6~", Ext(scan::kPgDn)},
      {"shift-tab", "\x1b[Z", Ext(scan::kShiftTab)},
      {"F1 xterm", "\x1bOP", Ext(59)},
      {"F4 xterm", "\x1bOS", Ext(62)},
      {"F1 vt", "\x1b[11~", Ext(59)},
      {"F4 vt", "\x1b[14~", Ext(62)},
      {"F5", "\x1b[15~", Ext(63)},
      {"F6", "\x1b[17~", Ext(64)},
      {"F9", "\x1b[20~", Ext(67)},
      {"F10", "\x1b[21~", Ext(68)},
      {"shift-F2 xterm", "\x1b[1;2Q", Ext(60)},
      {"F1 Linux console", "\x1b[[A", Ext(59)},
      {"F5 Linux console", "\x1b[[E", Ext(63)},
      {"keypad enter", "\x1bOM", {13}},
      {"keys around a sequence", "a\x1b[Ab", {'a', 0, scan::kUp, 'b'}},
      {"two sequences back to back", "\x1b[A\x1b[B", {0, scan::kUp, 0, scan::kDown}},
      // Unknown or foreign sequences vanish whole rather than leaking
      // letters into the input.
      {"F11 has no PC key here", "\x1b[23~", {}},
      {"unknown tilde number", "\x1b[99~", {}},
      {"editing command ESC [ P", "\x1b[P", {}},
      {"private report", "\x1b[?1;2c", {}},
      {"mouse report prefix", "\x1b[<0;1;1M", {}},
      {"cursor key with a row number", "\x1b[5A", {}},
      {"SS3 unknown final", "\x1bOx", {}},
      {"Linux console bracket, not F-key", "\x1b[[Z", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(Decode(c.bytes)), Show(c.keys)) << c.name;
}

TEST(KeyDecoder, EscapeAloneNeedsTheTimeout) {
  KeyDecoder d;
  Keys keys;
  d.Feed(0x1b, keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(d.Pending());
  d.TimedOut(keys);
  EXPECT_EQ(Show(keys), Show({27}));
  EXPECT_FALSE(d.Pending());
}

TEST(KeyDecoder, EscapeFollowedByOtherInput) {
  const Case cases[] = {
      {"ESC then a letter", "\x1bq", {27, 'q'}},
      {"ESC ESC then timeout", "\x1b\x1b", {27, 27}},
      {"ESC then Enter", "\x1b\r", {27, 13}},
      {"ESC [ then timeout: both keys", "\x1b[", {27, '['}},
      {"ESC O then timeout: both keys", "\x1bO", {27, 'O'}},
      {"unfinished parameters are dropped", "\x1b[1;", {}},
      {"ESC inside a sequence starts anew", "\x1b[1\x1b[B", {0, scan::kDown}},
      {"control byte ends a sequence", "\x1b[1\r", {13}},
      {"high byte ends a sequence", "\x1b[\xe9", {0xe9}},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(Decode(c.bytes)), Show(c.keys)) << c.name;
}

TEST(KeyDecoder, SequencesSplitAcrossReadsGiveTheSameKeys) {
  const std::string sequences[] = {"\x1b[A", "\x1b[1;5C", "\x1b[21~", "\x1bOP", "\x1b[[B", "x\r\ny"};
  for (const auto& s : sequences) {
    const Keys whole = Decode(s);
    for (std::size_t cut = 1; cut < s.size(); ++cut) {
      KeyDecoder d;
      Keys keys;
      d.Feed(s.substr(0, cut), keys);
      d.Feed(s.substr(cut), keys);
      d.TimedOut(keys);
      EXPECT_EQ(Show(keys), Show(whole)) << "cut at " << cut;
    }
  }
}

TEST(KeyDecoder, CtrlCIsBreakNotAKey) {
  KeyDecoder d;
  Keys keys;
  d.Feed("a\x03" "b", keys);
  EXPECT_EQ(Show(keys), Show({'a', 'b'}));
  EXPECT_TRUE(d.TakeBreak());
  EXPECT_FALSE(d.TakeBreak());
  // Also when it interrupts a sequence.
  d.Feed("\x1b[\x03", keys);
  EXPECT_TRUE(d.TakeBreak());
  EXPECT_FALSE(d.Pending());
}

TEST(KeyDecoder, Utf8BecomesCp437) {
  const Case cases[] = {
      {"e acute", "\xc3\xa9", {0x82}},
      {"u umlaut and A ring", "\xc3\xbc\xc3\x85", {0x81, 0x8f}},
      {"box drawing", "\xe2\x94\x80", {0xc4}},
      {"pound sign", "\xc2\xa3", {0x9c}},
      {"not on a PC: euro", "\xe2\x82\xac", {}},
      {"not on a PC: emoji", "\xf0\x9f\x98\x80", {}},
      {"smiley is not control 1", "\xe2\x98\xba", {}},
      {"overlong slash", "\xc0\xaf", {}},
      {"stray continuation", "\x80z", {'z'}},
      {"truncated then ASCII", "\xc3z", {'z'}},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(Decode(c.bytes, true)), Show(c.keys)) << c.name;
  // Without UTF-8, high bytes are PC characters already.
  EXPECT_EQ(Show(Decode("\x82\xc4", false)), Show({0x82, 0xc4}));
}

// Whatever arrives, the decoder keeps its invariants: no key 0 without a
// scan code after it, and nothing left pending after a timeout.
TEST(KeyDecoder, GarbageNeverBreaksTheKeyStream) {
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(seed >> 16);
  };
  const std::uint8_t interesting[] = {0x1b, '[', 'O', ';', '1', '2', '~', 'A', 0xc3, 0xe2, 0x80, 0x03, '\r', '\n'};
  for (bool utf8 : {false, true}) {
    KeyDecoder d(utf8);
    for (int round = 0; round < 2000; ++round) {
      Keys keys;
      const int n = next() % 12;
      for (int i = 0; i < n; ++i) {
        std::uint8_t b = next();
        d.Feed(b % 3 == 0 ? b : interesting[b % sizeof interesting], keys);
      }
      d.TimedOut(keys);
      ASSERT_FALSE(d.Pending());
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] != 0) continue;
        ASSERT_LT(i + 1, keys.size()) << "extended key without scan code";
        ASSERT_NE(keys[i + 1], 0);
        ++i;
      }
    }
  }
}

}  // namespace
