#include "platform/host/cp437.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/keydecode.h"
#include "platform/host/links/link_charset.h"
#include "platform/host/terminal_screen.h"
#include "platform/host/utf8.h"

namespace {

TEST(Cp437, GlyphsAsThePcShowsThem) {
  const struct {
    std::uint8_t byte;
    const char* utf8;
  } cases[] = {
      {0x00, " "},  {0x01, "☺"}, {0x03, "♥"}, {0x07, "•"}, {0x0A, "◙"}, {0x10, "►"}, {0x11, "◄"},
      {0x1A, "→"}, {0x1F, "▼"}, {0x20, " "},  {'A', "A"},   {'~', "~"},   {0x7F, "⌂"}, {0x80, "Ç"},
      {0x81, "ü"}, {0x9B, "¢"}, {0x9E, "₧"}, {0xA8, "¿"}, {0xB0, "░"}, {0xB1, "▒"}, {0xB2, "▓"},
      {0xB3, "│"}, {0xBA, "║"}, {0xBF, "┐"}, {0xC4, "─"}, {0xC5, "┼"}, {0xC9, "╔"}, {0xCD, "═"},
      {0xD9, "┘"}, {0xDA, "┌"}, {0xDB, "█"}, {0xDC, "▄"}, {0xDD, "▌"}, {0xDE, "▐"}, {0xDF, "▀"},
      {0xE1, "ß"}, {0xE3, "π"}, {0xE6, "µ"}, {0xF8, "°"}, {0xFB, "√"}, {0xFD, "²"}, {0xFE, "■"},
      {0xFF, "\u00a0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Cp437ToUtf8(c.byte), c.utf8) << "byte " << int(c.byte);
}

TEST(Cp437, DoorTextForTheLog) {
  const struct {
    const char* name;
    std::string text;
    std::string utf8;
  } cases[] = {
      {"ASCII as it is", "caller \"Jane\"", "caller \"Jane\""},
      {"letters above 127", "J\x81rgen M\x94ller", "J\u00fcrgen M\u00f6ller"},
      {"box and blocks", "\xC9\xCD\xBB\xDB", "\u2554\u2550\u2557\u2588"},
      {"control bytes stay for the log to mask", std::string("a\x01\r\x7F\0b", 6), std::string("a\x01\r\x7F\0b", 6)},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Cp437TextToUtf8(c.text), c.utf8) << c.name;
}

// The log's lines mix the door's CP437 (names) with the host's UTF-8
// (paths, settings): each line is taken as what it can be.
TEST(Cp437, LogLinesKeepUtf8AndTurnCp437IntoIt) {
  const struct {
    const char* name;
    std::string text;
    std::string utf8;
  } cases[] = {
      {"ASCII", "end: carrier lost", "end: carrier lost"},
      {"a UTF-8 path as typed", "drop file \"/home/j\xC3\xBCrgen/DOOR.SYS\"", "drop file \"/home/j\u00fcrgen/DOOR.SYS\""},
      {"a CP437 name", "caller \"J\x81rgen M\x94ller\"", "caller \"J\u00fcrgen M\u00f6ller\""},
      {"CP437 that begins like UTF-8", "caller \"\xC9\xCD\xBB\"", "caller \"\u2554\u2550\u2557\""},
      {"cut short at the end", "name \xC3", "name \u251c"},
      {"an overlong form", "x\xE0\x83\xA9", "x\u03b1\u00e2\u2310"},
  };
  for (const auto& c : cases) EXPECT_EQ(LogTextToUtf8(c.text), c.utf8) << c.name;
}

TEST(Cp437, EveryHighByteComesBackFromItsGlyph) {
  for (int b = 0x80; b <= 0xFF; ++b) EXPECT_EQ(Cp437FromUnicode(kCp437ToUnicode[b]), b) << b;
  for (char32_t c = 0x20; c < 0x7F; ++c) EXPECT_EQ(Cp437FromUnicode(c), c);
  EXPECT_EQ(Cp437FromUnicode(U'☺'), 0);  // a glyph of a control byte gives no control key
  EXPECT_EQ(Cp437FromUnicode(U'€'), 0);
}

TEST(Cp437, Utf8Encoding) {
  std::string s;
  for (char32_t c : {U'A', U'é', U'─', U'😀', char32_t{0xD800}}) AppendUtf8(s, c);
  EXPECT_EQ(s, "A\u00e9\u2500\U0001F600\uFFFD");
}

struct Utf8Case {
  const char* name;
  std::string bytes;
  std::u32string chars;  // what the bytes read as; an invalid sequence reads as nothing
};

// The edges of the standard's rule, each followed by 'x' so a byte that
// starts afresh after an invalid sequence is seen too.
const Utf8Case kUtf8Cases[] = {
    {"ASCII", "Ax", U"Ax"},
    {"two bytes", "\xC3\xA9x", U"\u00E9x"},
    {"smallest two-byte form", "\xC2\x80x", U"\u0080x"},
    {"largest two-byte form", "\xDF\xBFx", U"\u07FFx"},
    {"overlong two-byte forms", "\xC0\xAF\xC1\xBFx", U"x"},
    {"overlong NUL", "\xC0\x80x", U"x"},
    {"overlong three-byte e acute", "\xE0\x83\xA9x", U"x"},
    {"overlong three-byte 7FFh", "\xE0\x9F\xBFx", U"x"},
    {"smallest three-byte form", "\xE0\xA0\x80x", U"\u0800x"},
    {"three bytes", "\xE2\x94\x80x", U"\u2500x"},
    {"last before the surrogates", "\xED\x9F\xBFx", U"\uD7FFx"},
    {"first surrogate", "\xED\xA0\x80x", U"x"},
    {"last surrogate", "\xED\xBF\xBFx", U"x"},
    {"surrogate pair in three-byte forms", "\xED\xA0\xBD\xED\xB8\x80x", U"x"},
    {"first after the surrogates", "\xEE\x80\x80x", U"\uE000x"},
    {"largest three-byte form", "\xEF\xBF\xBFx", U"\uFFFFx"},
    {"overlong four-byte FFFFh", "\xF0\x8F\xBF\xBFx", U"x"},
    {"smallest four-byte form", "\xF0\x90\x80\x80x", U"\U00010000x"},
    {"largest character", "\xF4\x8F\xBF\xBFx", U"\U0010FFFFx"},
    {"above 10FFFFh", "\xF4\x90\x80\x80x", U"x"},
    {"lead bytes UTF-8 never uses", "\xF5\x80\x80\x80\xF8\xFE\xFFx", U"x"},
    {"stray continuation bytes", "\x80\xBFx", U"x"},
    {"cut short by ASCII", "\xE2\x94x", U"x"},
    {"cut short by a lead byte", "\xE2\xC3\xA9x", U"\u00E9x"},
    {"cut short four-byte form", "\xF0\x9F\x98x", U"x"},
};

TEST(Utf8Decoder, ShortestFormsOfCharactersOnly) {
  for (const auto& c : kUtf8Cases) {
    Utf8Decoder decoder;
    std::u32string chars;
    for (char ch : c.bytes) {
      char32_t cp = 0;
      if (decoder.Feed(static_cast<std::uint8_t>(ch), cp) == Utf8Decoder::Step::kChar) chars += cp;
    }
    EXPECT_EQ(chars, c.chars) << c.name;
    EXPECT_FALSE(decoder.Pending()) << c.name;
  }
}

// The caller's UTF-8 charset and a UTF-8 terminal's keys read the same
// bytes the same way: the PC byte of each character, nothing for the rest.
TEST(Utf8Decoder, CallersCharsetAndLocalKeysAgree) {
  for (const auto& c : kUtf8Cases) {
    std::string expected;
    for (char32_t cp : c.chars)
      if (const std::uint8_t pc = Cp437FromUnicode(cp); pc != 0) expected += static_cast<char>(pc);
    Utf8KeyDecoder charset;
    std::string from_caller;
    for (char ch : c.bytes) charset.Feed(static_cast<std::uint8_t>(ch), from_caller);
    EXPECT_EQ(from_caller, expected) << c.name;
    KeyDecoder keyboard(true);
    std::vector<std::uint8_t> keys;
    keyboard.Feed(c.bytes, keys);
    EXPECT_EQ(std::string(keys.begin(), keys.end()), expected) << c.name;
  }
  // A character cut short by the escape wait is dropped, not continued.
  KeyDecoder keyboard(true);
  std::vector<std::uint8_t> keys;
  keyboard.Feed("\xC3", keys);
  keyboard.TimedOut(keys);
  keyboard.Feed("\xA9\xC3\xA9", keys);
  EXPECT_EQ(std::string(keys.begin(), keys.end()), "\x82");
}

std::uint8_t* BlankScreen(std::uint8_t (&cells)[kScreenBytes]) {
  for (std::size_t i = 0; i < kScreenBytes; i += 2) {
    cells[i] = ' ';
    cells[i + 1] = 7;
  }
  return cells;
}

void Put(std::uint8_t* cells, int x, int y, const char* text) {
  for (std::size_t i = 0; i < std::strlen(text); ++i)
    cells[((y - 1) * kScreenColumns + (x - 1 + static_cast<int>(i))) * 2] = static_cast<std::uint8_t>(text[i]);
}

TEST(ScreenText, RowsWithTrailingBlanksAndBlankRowsLeftOff) {
  std::uint8_t cells[kScreenBytes];
  BlankScreen(cells);
  EXPECT_EQ(ScreenText(cells), "");
  Put(cells, 3, 2, "Hello");
  Put(cells, 1, 4, "\xC9\xCD\xBB");
  cells[(4 * kScreenColumns + 10) * 2] = 0;  // NUL cells are blank
  EXPECT_EQ(ScreenText(cells), "\n  Hello\n\n\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\n");
  Put(cells, 80, 25, "Z");  // the last cell counts
  EXPECT_EQ(ScreenText(cells).substr(ScreenText(cells).size() - 3), " Z\n");
}

TEST(CellLook, PcAttributesOnTerminals) {
  // curses numbers: 0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white.
  const struct {
    const char* name;
    std::uint8_t attr;
    ColourDepth depth;
    CellLook look;
  } cases[] = {
      {"grey on black, 16", 0x07, ColourDepth::kSixteen, {7, 0}},
      {"yellow on blue, 16", 0x1E, ColourDepth::kSixteen, {11, 4}},
      {"yellow on blue, 8: brown and bold", 0x1E, ColourDepth::kEight, {3, 4, true}},
      {"cyan on red", 0x43, ColourDepth::kSixteen, {6, 1}},
      {"brown on magenta", 0x56, ColourDepth::kEight, {3, 5}},
      {"blinking light red on cyan, 8", 0xBC, ColourDepth::kEight, {1, 6, true, true}},
      {"blinking, 16", 0x8F, ColourDepth::kSixteen, {15, 0, false, true}},
      {"mono normal", 0x07, ColourDepth::kMono, {}},
      {"mono bright", 0x0F, ColourDepth::kMono, {-1, -1, true}},
      {"mono reverse", 0x70, ColourDepth::kMono, {-1, -1, false, false, true}},
      {"mono underline", 0x01, ColourDepth::kMono, {-1, -1, false, false, false, true}},
      {"mono bright underline", 0x09, ColourDepth::kMono, {-1, -1, true, false, false, true}},
      {"mono invisible", 0x00, ColourDepth::kMono, {-1, -1, false, false, false, false, true}},
      {"mono blinking", 0x87, ColourDepth::kMono, {-1, -1, false, true}},
  };
  for (const auto& c : cases) {
    const CellLook got = LookOf(c.attr, c.depth);
    EXPECT_TRUE(got == c.look) << c.name << ": fg " << got.fg << " bg " << got.bg << " bold " << got.bold
                               << " blink " << got.blink << " rev " << got.reverse << " ul " << got.underline
                               << " hidden " << got.hidden;
  }
}

TEST(CellLook, DepthOfEachTerminal) {
  const struct {
    const char* name;
    int colours, pairs;
    ColourDepth depth;
  } cases[] = {
      {"xterm, linux, screen, ansi, rxvt", 8, 64, ColourDepth::kEight},
      {"xterm-256color", 256, 65536, ColourDepth::kSixteen},
      {"rxvt-unicode", 88, 7744, ColourDepth::kSixteen},
      {"16 colours in 64 pairs: bold for intensity", 16, 64, ColourDepth::kEight},
      {"8 colours, too few pairs", 8, 63, ColourDepth::kMono},
      {"vt100: no colours", -1, -1, ColourDepth::kMono},
  };
  for (const auto& c : cases) EXPECT_EQ(DepthFor(c.colours, c.pairs), c.depth) << c.name;
}

// Every foreground on every background has a pair of its own among those
// the terminal has, grey on black is curses' own pair 0, and a pair's
// number leads back to its colours.
TEST(CellLook, ColourPairsFitTheTerminal) {
  for (const auto& [depth, fores] : {std::pair{ColourDepth::kEight, 8}, std::pair{ColourDepth::kSixteen, 16}}) {
    std::vector<bool> used(static_cast<std::size_t>(8 * fores), false);
    for (short fg = 0; fg < fores; ++fg) {
      for (short bg = 0; bg < 8; ++bg) {
        const short pair = ColourPair(fg, bg, depth);
        ASSERT_GE(pair, 0) << fores << ": " << fg << " on " << bg;
        ASSERT_LT(pair, 8 * fores) << fores << ": " << fg << " on " << bg;
        EXPECT_FALSE(used[static_cast<std::size_t>(pair)]) << fores << ": pair " << pair << " twice";
        used[static_cast<std::size_t>(pair)] = true;
        // The pairs are set up from their numbers: the mapping leads back.
        EXPECT_EQ(ColourPair(static_cast<short>(pair % fores), static_cast<short>(pair / fores), depth), bg * fores + fg)
            << fores << ": pair " << pair;
      }
    }
    EXPECT_EQ(ColourPair(7, 0, depth), 0) << fores;
  }
}

}  // namespace
