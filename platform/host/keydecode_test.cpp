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

Keys DecodeCaller(const std::string& bytes) {
  KeyDecoder d = KeyDecoder::ForCaller();
  Keys keys;
  d.Feed(bytes, keys);
  d.TimedOut(keys);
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

// Cases whose keys are the same at the local keyboard and from the caller.
template <std::size_t N>
void ExpectOnBothSides(const Case (&cases)[N]) {
  for (const auto& c : cases) {
    EXPECT_EQ(Show(Decode(c.bytes)), Show(c.keys)) << c.name;
    EXPECT_EQ(Show(DecodeCaller(c.bytes)), Show(c.keys)) << "caller: " << c.name;
  }
}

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
  for (const auto& c : cases) {
    EXPECT_EQ(Show(Decode(c.bytes)), Show(c.keys)) << c.name;
    // The caller's keys are the same, except for the local keyboard's own
    // translations of control bytes.
    if (c.bytes.find_first_of(std::string("\x7f\b\0", 3)) == std::string::npos) {
      EXPECT_EQ(Show(DecodeCaller(c.bytes)), Show(c.keys)) << "caller: " << c.name;
    }
  }
}

// Every key the issue's terminals send, as recorded on their lines, is one
// PC key: the one the local keyboard gives for it.
TEST(KeyDecoder, CallersTerminalsKeysAreOneKeyEach) {
  const Case cases[] = {
      {"SyncTERM up", "\x1b[A", Ext(scan::kUp)},
      {"SyncTERM down", "\x1b[B", Ext(scan::kDown)},
      {"SyncTERM right", "\x1b[C", Ext(scan::kRight)},
      {"SyncTERM left", "\x1b[D", Ext(scan::kLeft)},
      {"SyncTERM F1", "\x1b[11~", Ext(scan::kF1)},
      {"SyncTERM F2", "\x1b[12~", Ext(scan::kF1 + 1)},
      {"SyncTERM home", "\x1b[1~", Ext(scan::kHome)},
      {"SyncTERM end", "\x1b[4~", Ext(scan::kEnd)},
      {"SyncTERM page down", "\x1b[U", Ext(scan::kPgDn)},
      {"ANSI-BBS page up", "\x1b[V", Ext(scan::kPgUp)},
      {"ANSI-BBS end", "\x1b[K", Ext(scan::kEnd)},
      {"ANSI-BBS insert", "\x1b[@", Ext(scan::kIns)},
      {"SyncTERM enter", "\r", {13}},
      {"xterm F1", "\x1bOP", Ext(scan::kF1)},
      {"xterm F2: not Q", "\x1bOQ", Ext(scan::kF1 + 1)},
      {"xterm F3", "\x1bOR", Ext(scan::kF1 + 2)},
      {"xterm F4", "\x1bOS", Ext(scan::kF1 + 3)},
      {"xterm home", "\x1b[H", Ext(scan::kHome)},
      {"xterm end", "\x1b[F", Ext(scan::kEnd)},
      {"xterm home, application mode", "\x1bOH", Ext(scan::kHome)},
      {"xterm end, application mode", "\x1bOF", Ext(scan::kEnd)},
      {"xterm up, application mode", "\x1bOA", Ext(scan::kUp)},
      {"PuTTY F1", "\x1b[11~", Ext(scan::kF1)},
      {"PuTTY F3", "\x1b[13~", Ext(scan::kF1 + 2)},
      {"PuTTY F4", "\x1b[14~", Ext(scan::kF1 + 3)},
      {"F5", "\x1b[15~", Ext(scan::kF1 + 4)},
      {"F6", "\x1b[17~", Ext(scan::kF1 + 5)},
      {"F7", "\x1b[18~", Ext(scan::kF1 + 6)},
      {"F8", "\x1b[19~", Ext(scan::kF1 + 7)},
      {"F9", "\x1b[20~", Ext(scan::kF1 + 8)},
      {"F10", "\x1b[21~", Ext(scan::kF1 + 9)},
      {"insert", "\x1b[2~", Ext(scan::kIns)},
      {"delete", "\x1b[3~", Ext(scan::kDel)},
      {"page up", "\x1b[5~", Ext(scan::kPgUp)},
      {"page down", "\x1b[6~", Ext(scan::kPgDn)},
      // The forms of Enter: a lone LF is Enter as on a telnet line.
      {"lone LF is Enter", "\n", {13}},
      {"CR LF is one Enter", "\r\n", {13}},
      {"CR NUL is one Enter", std::string("\r\0", 2), {13}},
      {"two Enters by LF", "\n\n", {13, 13}},
      {"two Enters by CR", "\r\r", {13, 13}},
      {"LF CR is two Enters", "\n\r", {13, 13}},
      // Everything else passes as the caller sent it.
      {"Ctrl-C is byte 3", "\x03", {3}},
      {"DEL stays DEL", "\x7f", {0x7f}},
      {"BS stays BS", "\b", {8}},
      {"a NUL of its own stays", std::string("\0", 1), {0}},
      {"high byte", "\x82", {0x82}},
      {"lone ESC after the wait", "\x1b", {27}},
      {"Alt+Q: ESC then the letter at once", "\x1bq", Ext(16)},
      {"Alt+Shift+Y", "\x1bY", Ext(21)},
      {"ESC ESC", "\x1b\x1b", {27, 27}},
      {"ESC [ then the wait: both", "\x1b[", {27, '['}},
      {"Alt+O: ESC O then the wait", "\x1bO", Ext(24)},
      // Typed ahead in one burst: each key in turn.
      {"burst of answers", "yNnq", {'y', 'N', 'n', 'q'}},
      {"burst around a key", "Y\x1b[AN\x1bOQn", {'Y', 0, scan::kUp, 'N', 0, scan::kF1 + 1, 'n'}},
      {"burst with ESC and a space", "\x1b \x1b", {27, ' ', 27}},
      {"burst of Enters", std::string("\r\nY\r\0N\n", 7), {13, 'Y', 13, 'N', 13}},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(DecodeCaller(c.bytes)), Show(c.keys)) << c.name;
}

// Alt with a key, which a terminal sends as ESC and the key, is the
// extended key DOS gives for it at the local keyboard.
TEST(KeyDecoder, AltWithAKeyAtTheLocalKeyboard) {
  const Case cases[] = {
      {"Alt+Q", "\x1bq", Ext(16)},
      {"Alt+A", "\x1b" "a", Ext(30)},
      {"Alt+M", "\x1bm", Ext(50)},
      {"Alt+N", "\x1bn", Ext(49)},
      {"Alt+Z", "\x1bz", Ext(44)},
      {"Alt+Shift+X is Alt+X", "\x1bX", Ext(45)},
      {"Alt+1", "\x1b" "1", Ext(120)},
      {"Alt+9", "\x1b" "9", Ext(128)},
      {"Alt+0", "\x1b" "0", Ext(129)},
      {"Alt+O, nothing after it", "\x1bO", Ext(24)},
      {"ESC then a space: both", "\x1b ", {27, ' '}},
      {"ESC then Enter: both", "\x1b\r", {27, 13}},
      {"Alt+Y between keys", "y\x1byn", {'y', 0, 21, 'n'}},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(Decode(c.bytes)), Show(c.keys)) << c.name;
}

// The caller's terminal sends Alt with a key the same way (SyncTERM, xterm
// and PuTTY: ESC and the key), and both sides get the PC's Alt keys for
// it. ESC before a key's sequence, or xterm's Alt modifier in it, is that
// key with Alt; a key the PC has no Alt form of is dropped, not taken
// without Alt.
TEST(KeyDecoder, AltWithKeysAndSequencesOnBothSides) {
  const Case cases[] = {
      {"Alt+N", "\x1bn", Ext(49)},
      {"Alt+Y", "\x1by", Ext(21)},
      {"Alt+2", std::string("\x1b") + '2', Ext(121)},
      {"Alt+P, nothing after it", "\x1bP", Ext(25)},
      {"Alt+X, nothing after it", "\x1bX", Ext(45)},
      {"Alt+Up as PuTTY sends it", "\x1b\x1b[A", Ext(scan::kAltUp)},
      {"Alt+Up, application mode", "\x1b\x1bOA", Ext(scan::kAltUp)},
      {"Alt+Up as xterm sends it", "\x1b[1;3A", Ext(scan::kAltUp)},
      {"Ctrl+Alt+Left", "\x1b[1;7D", Ext(scan::kAltLeft)},
      {"Alt+Right", "\x1b\x1b[C", Ext(scan::kAltRight)},
      {"Alt+Down", "\x1b\x1b[B", Ext(scan::kAltDown)},
      {"Alt+Home", "\x1b\x1b[1~", Ext(scan::kAltHome)},
      {"Alt+End", "\x1b\x1b[F", Ext(scan::kAltEnd)},
      {"Alt+PgUp", "\x1b\x1b[5~", Ext(scan::kAltPgUp)},
      {"Alt+PgDn, SyncTERM", "\x1b\x1b[U", Ext(scan::kAltPgDn)},
      {"Alt+Ins", "\x1b\x1b[2~", Ext(scan::kAltIns)},
      {"Alt+Del with xterm's modifier", "\x1b[3;3~", Ext(scan::kAltDel)},
      {"Alt+F1", "\x1b\x1bOP", Ext(scan::kAltF1)},
      {"Alt+F5 with xterm's modifier", "\x1b[15;3~", Ext(scan::kAltF1 + 4)},
      {"Alt+F10", "\x1b\x1b[21~", Ext(scan::kAltF1 + 9)},
      {"Alt+F2, Linux console", "\x1b\x1b[[B", Ext(scan::kAltF1 + 1)},
      {"Alt+keypad Enter", "\x1b\x1bOM", Ext(scan::kAltPadEnter)},
      {"Alt+Shift-Tab: the PC has none", "\x1b\x1b[Z", {}},
      {"Alt with an unknown sequence", "\x1b\x1b[99~", {}},
      {"Shift+Up is Up", "\x1b[1;2A", Ext(scan::kUp)},
      {"ESC ESC, nothing after", "\x1b\x1b", {27, 27}},
      {"ESC, then Alt+N", "\x1b\x1bn", {27, 0, 49}},
      {"ESC, then Alt+Up", "\x1b\x1b\x1b[A", {27, 0, scan::kAltUp}},
      {"ESC ESC [, then the wait", "\x1b\x1b[", {27, 27, '['}},
      {"ESC ESC O, then the wait: ESC, Alt+O", "\x1b\x1bO", {27, 0, 24}},
      {"ESC, then a string", "\x1b\x1b]0;Quit\x07", {27}},
      {"ESC then a space: both", "\x1b ", {27, ' '}},
      {"ESC ESC then a space", "\x1b\x1b ", {27, 27, ' '}},
      {"Alt+Y between answers", "n\x1byq", {'n', 0, 21, 'q'}},
  };
  ExpectOnBothSides(cases);
}

// What a terminal sends that is no key (reports, titles, device control
// strings) goes whole, up to its final byte or its terminator, so none of
// its letters becomes an answer. One that never ends stops being dropped
// after kMaxDroppedBytes, or when the wait passes with no byte.
TEST(KeyDecoder, SequencesAndStringsThatAreNoKeysGoWhole) {
  const std::string params17 = "1;1;1;1;1;1;1;1;1";
  const Case cases[] = {
      {"CSI with 17 parameter bytes", "\x1b[" + params17 + "Qy", {'y'}},
      {"CSI with 200 and an intermediate", "\x1b[" + std::string(200, '9') + " qy", {'y'}},
      {"SS3 with 17 parameter bytes", "\x1bO" + params17 + "Qy", {'y'}},
      {"OSC ended by BEL", "\x1b]0;Quit\x07y", {'y'}},
      {"OSC ended by ST", "\x1b]2;Quit\x1b\\y", {'y'}},
      {"DCS ended by ST", "\x1bP1$r0;Quit\x1b\\y", {'y'}},
      {"DCS ended by BEL", "\x1bPq#0;2;0;0;0N\x07y", {'y'}},
      {"APC", "\x1b_Gquit=1\x1b\\y", {'y'}},
      {"PM", "\x1b^quit now\x1b\\y", {'y'}},
      {"SOS", "\x1bXquit\x1b\\y", {'y'}},
      {"an empty string", "\x1b]\x07y", {'y'}},
      {"a string holding CR, LF and a high byte", "\x1b]0;a\r\nb\xe9\x07y", {'y'}},
      {"a string cut short by a key's sequence", "\x1b]0;Quit\x1b[Ay", {0, scan::kUp, 'y'}},
      {"a string cut short by Alt+N", "\x1b]0;Quit\x1bny", {0, 49, 'y'}},
      {"a string with no end, past the bound", "\x1b]" + std::string(kMaxDroppedBytes, 'N') + "Qy", {'Q', 'y'}},
      {"a CSI with no end, past the bound", "\x1b[" + std::string(kMaxDroppedBytes, '1') + "2Q", {'2', 'Q'}},
      {"a string with no end, then the wait", "\x1b]0;Quit", {}},
      {"a string's ESC, then the wait", "\x1b]0;Quit\x1b", {}},
      {"ESC ] alone: both", "\x1b]", {27, ']'}},
      {"ESC _ alone: both", "\x1b_", {27, '_'}},
  };
  ExpectOnBothSides(cases);
}

struct Read {
  std::int64_t ms;
  std::string bytes;
  bool busy = false;  // the door did not look at the input since the last read
};

// The decoder driven as the machine drives it: each read fed at its time,
// then a look; and between reads another look when the wait runs out
// (the machine's poll wakes then), unless the door was busy.
Keys Play(KeySource source, const std::vector<Read>& reads) {
  KeyDecoder d(false, source);
  Keys keys;
  std::int64_t last = 0;
  for (const Read& r : reads) {
    if (const int due = d.DueMs(last); !r.busy && due >= 0 && last + due <= r.ms) d.TimeOutIfDue(last + due, keys);
    d.Feed(reinterpret_cast<const std::uint8_t*>(r.bytes.data()), r.bytes.size(), r.ms, keys);
    d.TimeOutIfDue(r.ms, keys);
    last = r.ms;
  }
  d.TimeOutIfDue(last + kEscapeTimeoutMs, keys);
  EXPECT_FALSE(d.Waiting());
  return keys;
}

// On the clock, a CR's LF or NUL is the rest of its Enter, and ESC and a
// key are Alt with it, only when they come within the wait.
TEST(KeyDecoder, EnterAndAltKeysOnTheClock) {
  constexpr std::int64_t kWait = kEscapeTimeoutMs;
  const struct {
    const char* name;
    std::vector<Read> reads;
    Keys keys;
    Keys caller_keys;
  } cases[] = {
      {"CR LF in one read", {{1000, "\r\n"}}, {13}, {13}},
      {"LF just within the wait", {{1000, "\r"}, {1000 + kWait - 1, "\n"}}, {13}, {13}},
      {"LF as the wait ends: Ctrl-J, a key", {{1000, "\r"}, {1000 + kWait, "\n"}}, {13, 13}, {13, 13}},
      {"Ctrl-J seconds after Enter", {{1000, "\r"}, {4000, "\n"}}, {13, 13}, {13, 13}},
      {"Ctrl-J after CR LF", {{1000, "\r\n"}, {4000, "\n"}}, {13, 13}, {13, 13}},
      {"CR NUL split within the wait", {{1000, "\r"}, {1010, std::string(1, '\0')}}, {13}, {13}},
      {"a NUL seconds after Enter", {{1000, "\r"}, {4000, std::string(1, '\0')}}, {13}, {13, 0}},
      {"ESC, then n within the wait: Alt+N", {{1000, "\x1b"}, {1000 + kWait - 1, "n"}}, Ext(49), Ext(49)},
      {"ESC, then n as the wait ends: both", {{1000, "\x1b"}, {1000 + kWait, "n"}}, {27, 'n'}, {27, 'n'}},
      {"ESC ESC, then [A within the wait", {{1000, "\x1b\x1b"}, {1030, "[A"}}, Ext(scan::kAltUp), Ext(scan::kAltUp)},
      {"a string's end within the wait", {{1000, "\x1b]0;Qu"}, {1040, "it\x07y"}}, {'y'}, {'y'}},
      {"a string cut at the wait", {{1000, "\x1b]0;Qu"}, {1200, "y"}}, {'y'}, {'y'}},
      {"a sequence's rest read late by a busy door",
       {{1000, "\x1b["}, {3000, "A", true}},
       Ext(scan::kUp),
       Ext(scan::kUp)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Show(Play(KeySource::kLocal, c.reads)), Show(c.keys)) << c.name;
    EXPECT_EQ(Show(Play(KeySource::kCaller, c.reads)), Show(c.caller_keys)) << "caller: " << c.name;
  }
}

// A lone ESC waits kEscapeTimeoutMs after the last byte for the rest of a
// sequence, on a clock the test gives.
TEST(KeyDecoder, TimedWaitForTheRestOfASequence) {
  for (KeySource source : {KeySource::kLocal, KeySource::kCaller}) {
    KeyDecoder d(false, source);
    Keys keys;
    const std::uint8_t esc = 0x1b;
    EXPECT_EQ(d.DueMs(1000), -1) << "nothing pending";
    d.Feed(&esc, 1, 1000, keys);
    EXPECT_EQ(d.DueMs(1000), kEscapeTimeoutMs);
    d.TimeOutIfDue(1000 + kEscapeTimeoutMs - 1, keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(d.DueMs(1000 + kEscapeTimeoutMs - 1), 1);
    d.TimeOutIfDue(1000 + kEscapeTimeoutMs, keys);
    EXPECT_EQ(Show(keys), Show({27}));
    EXPECT_EQ(d.DueMs(2000), -1);
    // A sequence split across reads: the wait runs from its latest byte.
    keys.clear();
    const std::uint8_t rest[] = {'[', '1'};
    d.Feed(&esc, 1, 3000, keys);
    d.Feed(rest, 2, 3040, keys);
    EXPECT_EQ(d.DueMs(3080), 10);
    d.TimeOutIfDue(3080, keys);
    const std::uint8_t end[] = {'1', '~'};
    d.Feed(end, 2, 3085, keys);
    EXPECT_EQ(Show(keys), Show(Ext(scan::kF1)));
    EXPECT_FALSE(d.Pending());
    // A clock read late (a busy door) never waits longer than the timeout.
    d.Feed(&esc, 1, 5000, keys);
    EXPECT_EQ(d.DueMs(4000), kEscapeTimeoutMs);
  }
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
      {"ESC then a letter is Alt with it", "\x1bq", Ext(16)},
      {"ESC ESC then timeout", "\x1b\x1b", {27, 27}},
      {"ESC then Enter", "\x1b\r", {27, 13}},
      {"ESC [ then timeout: both keys", "\x1b[", {27, '['}},
      {"ESC O then timeout: Alt+O", "\x1bO", Ext(24)},
      {"unfinished parameters are dropped", "\x1b[1;", {}},
      {"ESC inside a sequence starts anew", "\x1b[1\x1b[B", {0, scan::kDown}},
      {"control byte ends a sequence", "\x1b[1\r", {13}},
      {"high byte ends a sequence", "\x1b[\xe9", {0xe9}},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(Decode(c.bytes)), Show(c.keys)) << c.name;
}

TEST(KeyDecoder, SequencesSplitAcrossReadsGiveTheSameKeys) {
  const std::string sequences[] = {"\x1b[A",  "\x1b[1;5C", "\x1b[21~", "\x1bOP", "\x1bOQ",
                                   "\x1b[[B", "\x1b[U",    "x\r\ny",    "\x1bq",  std::string("a\r\0b", 4)};
  for (KeySource source : {KeySource::kLocal, KeySource::kCaller}) {
    for (const auto& s : sequences) {
      KeyDecoder once(false, source);
      Keys whole;
      once.Feed(s, whole);
      once.TimedOut(whole);
      for (std::size_t cut = 1; cut < s.size(); ++cut) {
        KeyDecoder d(false, source);
        Keys keys;
        d.Feed(s.substr(0, cut), keys);
        d.Feed(s.substr(cut), keys);
        d.TimedOut(keys);
        EXPECT_EQ(Show(keys), Show(whole)) << "cut at " << cut;
      }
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
  // And inside a string, which never swallows it.
  d.Feed("\x1b]0;\x03", keys);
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
  // The caller's NUL and Ctrl-C pass as they are, so only nothing left
  // pending is checked there; no garbage makes a caller's extended key
  // without its scan code either, as their NULs are left out here.
  for (bool caller : {false, true}) {
    KeyDecoder d = caller ? KeyDecoder::ForCaller() : KeyDecoder(false);
    for (int round = 0; round < 2000; ++round) {
      Keys keys;
      const int n = next() % 12;
      for (int i = 0; i < n; ++i) {
        std::uint8_t b = next();
        b = b % 3 == 0 ? b : interesting[b % sizeof interesting];
        d.Feed(b == 0 ? std::uint8_t{'0'} : b, keys);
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
