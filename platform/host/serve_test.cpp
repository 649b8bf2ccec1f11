#include "platform/host/serve.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(Serve, Argument) {
  const struct {
    std::vector<const char*> args;
    bool ok;
    ServeProtocol protocol;
  } cases[] = {
      {{"quibbet", "--serve", "rlogin"}, true, ServeProtocol::kRlogin},
      {{"quibbet", "--serve=telnet"}, true, ServeProtocol::kTelnet},
      {{"quibbet", "/DDOOR.SYS"}, true, ServeProtocol::kNone},
      {{"quibbet", "--serve"}, false, ServeProtocol::kNone},
      {{"quibbet", "--serve", "ssh"}, false, ServeProtocol::kNone},
      {{"quibbet", "--serve", "RLOGIN"}, false, ServeProtocol::kNone},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv;
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    ServeProtocol protocol = ServeProtocol::kNone;
    std::string error;
    EXPECT_EQ(ServeArgument(static_cast<int>(argv.size()), argv.data(), protocol, error), c.ok) << c.args.back();
    EXPECT_EQ(protocol, c.protocol) << c.args.back();
    EXPECT_EQ(error.empty(), c.ok) << c.args.back();
  }
}

TEST(Serve, RloginCallerNameFromTheServerUserName) {
  const struct {
    const char* server_user;
    std::string name;
  } cases[] = {
      {"Jane Doe", "Jane Doe"},
      {"[XA]nuskooler", "nuskooler"},
      {"[XA]", "[XA]"},
      {"[unclosed", "[unclosed"},
      {"", ""},
      {"Jane\x1b[31m Doe", "Jane[31m Doe"},
      {"A name far longer than the thirty-five characters", "A name far longer than the thirty-f"},
  };
  for (const auto& c : cases) EXPECT_EQ(RloginCallerName(c.server_user), c.name) << c.server_user;
}

TEST(Serve, EmulationOfTerminalTypes) {
  const struct {
    const char* type;
    int emulation;
  } cases[] = {
      {"ansi", 1},     {"ansi-bbs", 1}, {"ANSI-BBS", 1}, {"xterm", 1},  {"xterm-256color", 1}, {"vt100", 1},
      {"syncterm", 1}, {"pc-ansi", 1},  {"", 1},         {"avatar", 2}, {"AVT/0", 2},          {"avt", 2},
      {"dumb", 0},     {"ascii", 0},    {"TTY", 0},      {"dumber", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(EmulationForTerminal(c.type), c.emulation) << c.type;
}

TEST(Serve, RateOfSpeedFields) {
  const struct {
    const char* speed;
    std::int32_t rate;
  } cases[] = {
      {"115200", 115200}, {"9600", 9600}, {"", 0}, {"fast", 0}, {"96OO", 0}, {"-1", 0}, {"1234567890", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(RateFromSpeed(c.speed), c.rate) << c.speed;
}

TEST(Serve, PeerTextIsDisplayTextOnly) {
  const struct {
    const char* name;
    std::string raw;
    std::size_t capacity;
    std::string shown;
  } cases[] = {
      {"as it is", "Jane Doe", 35, "Jane Doe"},
      {"control characters out", "Ja\x1b[2Jne\r\n\x1a\x7f\x01", 35, "Ja[2Jne"},
      {"cut to the capacity", std::string(50, 'x'), 35, std::string(35, 'x')},
      {"cut after control characters are out",
       "\x01\x02"
       "abc",
       2, "ab"},
      {"UTF-8 becomes the PC's characters", "Ren\xC3\xA9", 35, "Ren\x82"},
      {"PC bytes that are no UTF-8 stay", "Ren\x82", 35, "Ren\x82"},
      {"a UTF-8 character cut short is no UTF-8",
       "\xC3"
       "e\xC3\xA9",
       35,
       "\xC3"
       "e\xC3\xA9"},
      {"a path is just text", "../../etc/passwd", 35, "../../etc/passwd"},
  };
  for (const auto& c : cases) EXPECT_EQ(PeerText(c.raw, c.capacity), c.shown) << c.name;
}

TEST(Serve, NodeOfServiceInstance) {
  const struct {
    const char* instance;
    int node;
  } cases[] = {
      {"0-127.0.0.1:513-127.0.0.1:1022", 1},
      {"4-[::1]:513-[::1]:40000", 5},
      {"254", 255},
      {"255", 1},
      {"99999999999999999999", 55},
      {"", 1},
      {"x", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(NodeFromInstance(c.instance), c.node) << c.instance;
}

TEST(Serve, MinutesSetting) {
  const struct {
    const char* value;
    bool ok;
    int minutes;
  } cases[] = {
      {nullptr, true, 60},  {"", true, 60},    {"30", true, 30},   {"9999", true, 9999}, {"0", false, 60},
      {"10000", false, 60}, {"-5", false, 60}, {"30 ", false, 60}, {"x", false, 60},
  };
  for (const auto& c : cases) {
    int minutes = 0;
    std::string error;
    EXPECT_EQ(MinutesSetting(c.value, minutes, error), c.ok) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(minutes, c.minutes) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(error.empty(), c.ok);
  }
}

TEST(Serve, Door32ForACaller) {
  ServedCaller caller;
  caller.name = "Jane Doe";
  caller.emulation = 2;
  caller.rate = 115200;
  caller.node = 7;
  caller.minutes = 45;
  EXPECT_EQ(Door32For(caller),
            "2\r\n-1\r\n115200\r\nQuibbet door server\r\n0\r\nJane Doe\r\nJane Doe\r\n0\r\n45\r\n2\r\n7\r\n");
}

TEST(Serve, NameLineFollowsTheLocalLoginsRules) {
  const struct {
    const char* name;
    std::string keys;
    bool ended;
    std::string text, echo;
  } cases[] = {
      {"typed and ended", "Jane\r", true, "Jane", "Jane\r\n"},
      {"Backspace and DEL take back",
       "Jx\bo\x7f"
       "an\r",
       true, "Jan", "Jx\b \bo\b \ban\r\n"},
      {"Backspace on nothing shows nothing", "\b\ba\r", true, "a", "a\r\n"},
      {"control keys do nothing",
       "a\x1b\x07\x03"
       "b\r",
       true, "ab", "ab\r\n"},
      {"an extended key and its scan code", "a\0Hb\r"s, true, "ab", "ab\r\n"},
      {"blanks stay as typed", "  \r", true, "  ", "  \r\n"},
      {"not ended yet", "Jan", false, "Jan", "Jan"},
      {"at most 126 characters", std::string(130, 'z') + "\r", true, std::string(126, 'z'),
       std::string(126, 'z') + "\r\n"},
  };
  for (const auto& c : cases) {
    NameLine line;
    std::string echo;
    bool ended = false;
    for (char k : c.keys)
      if (!ended) ended = line.Key(static_cast<std::uint8_t>(k), echo);
    EXPECT_EQ(ended, c.ended) << c.name;
    EXPECT_EQ(line.Text(), c.text) << c.name;
    EXPECT_EQ(echo, c.echo) << c.name;
  }
}

TEST(Serve, LoginScreenInEachEmulation) {
  const struct {
    const char* name;
    std::uint8_t emulation;
    bool again;
    std::string bytes;
  } cases[] = {
      {"ASCII", 0, false, "\f* Qb Local Login\r\n* Enter your name: "},
      {"ASCII, asked again", 0, true, "* Enter your name: "},
      {"ANSI tints capitals white, small letters cyan, the rest blue", 1, true,
       "\x1b[1;34;40m* \x1b[1;37;40mE\x1b[1;36;40mnter\x1b[1;34;40m \x1b[1;36;40myour\x1b[1;34;40m "
       "\x1b[1;36;40mname\x1b[1;34;40m: "},
      {"AVATAR", 2, true,
       "\x16\x01\x09* \x16\x01\x0f"
       "E\x16\x01\x0bnter\x16\x01\x09 \x16\x01\x0byour\x16\x01\x09 "
       "\x16\x01\x0bname\x16\x01\x09: "},
  };
  for (const auto& c : cases) EXPECT_EQ(LoginScreen(c.emulation, "Qb", c.again), c.bytes) << c.name;
  EXPECT_EQ(LoginScreen(1, "Q", false).substr(0, 7), "\x1b[2J\x1b[H") << "ANSI clears and homes";
}

}  // namespace
