#include "platform/host/links/rlogin_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

TEST(RloginHeader, FieldsAndWhereTheKeysBegin) {
  const struct {
    const char* name;
    std::string bytes;
    RloginHeaderState state;
    std::string client, server, terminal;
    std::size_t length;
  } cases[] = {
      {"a whole header", "\0me\0Jane\0ansi-bbs/115200\0"s, RloginHeaderState::kComplete, "me", "Jane",
       "ansi-bbs/115200", 25},
      {"keys after it are not header", "\0a\0b\0vt100/9600\0YN"s, RloginHeaderState::kComplete, "a", "b", "vt100/9600",
       16},
      {"empty fields", "\0\0\0\0"s, RloginHeaderState::kComplete, "", "", "", 4},
      {"three fields so far", "\0a\0b\0ansi"s, RloginHeaderState::kIncomplete, "", "", "", 0},
      {"nothing yet", ""s, RloginHeaderState::kIncomplete, "", "", "", 0},
      {"not a NUL first", "GET / HTTP/1.0\r\n"s, RloginHeaderState::kBad, "", "", "", 0},
      {"no fourth NUL within the limit", "\0"s + std::string(kRloginHeaderBytes, 'x'), RloginHeaderState::kBad, "", "",
       "", 0},
      {"a fourth NUL past the limit", "\0a\0b\0"s + std::string(kRloginHeaderBytes, 't') + "\0"s,
       RloginHeaderState::kBad, "", "", "", 0},
  };
  for (const auto& c : cases) {
    RloginHeader header;
    std::size_t length = 0;
    EXPECT_EQ(ParseRloginHeader(c.bytes, header, length), c.state) << c.name;
    if (c.state != RloginHeaderState::kComplete) continue;
    EXPECT_EQ(header.client_user, c.client) << c.name;
    EXPECT_EQ(header.server_user, c.server) << c.name;
    EXPECT_EQ(header.terminal, c.terminal) << c.name;
    EXPECT_EQ(length, c.length) << c.name;
  }
}

TEST(RloginWindowFilter, TakesWindowSizeMessagesOutWhereverTheyAreSplit) {
  const std::string message = "\xFF\xFF\x73\x73\x00\x19\x00\x50\x00\x00\x00\x00"s;  // 25 rows, 80 columns
  const struct {
    const char* name;
    std::string bytes;
    std::string keys;
    int rows, columns;
  } cases[] = {
      {"keys alone", "YN\r", "YN\r", 0, 0},
      {"a message between keys", "Y" + message + "N", "YN", 25, 80},
      {"a lone FFh is a key",
       "a\xFF"
       "b",
       "a\xFF"
       "b",
       0, 0},
      {"FF FF not followed by ss", "\xFF\xFFx", "\xFF\xFFx", 0, 0},
      {"FF FF s then a key", "\xFF\xFFsY", "\xFF\xFFsY", 0, 0},
      {"an FFh before a message", "\xFF" + message + "Q", "\xFFQ", 25, 80},
      {"two messages, the last counts", message + "\xFF\xFF\x73\x73\x00\x30\x00\x84\x00\x00\x00\x00"s, "", 48, 132},
  };
  for (const auto& c : cases) {
    // Whole, then one byte at a time, then split at every point.
    std::vector<std::vector<std::size_t>> splits = {{}, {}};
    for (std::size_t i = 1; i < c.bytes.size(); ++i) splits[1].push_back(i);
    for (std::size_t i = 1; i < c.bytes.size(); ++i) splits.push_back({i});
    for (const auto& cut : splits) {
      RloginWindowFilter filter;
      std::string out;
      std::size_t from = 0;
      for (std::size_t at : cut) {
        filter.Feed(c.bytes.data() + from, at - from, out);
        from = at;
      }
      filter.Feed(c.bytes.data() + from, c.bytes.size() - from, out);
      EXPECT_EQ(out, c.keys) << c.name << ", in " << cut.size() + 1 << " pieces";
      EXPECT_EQ(filter.Rows(), c.rows) << c.name;
      EXPECT_EQ(filter.Columns(), c.columns) << c.name;
    }
  }
}

}  // namespace
