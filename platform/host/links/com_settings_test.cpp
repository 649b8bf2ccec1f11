#include "platform/host/links/com_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ComSettings, EachFormOfALinkValue) {
  struct Case {
    const char* value;
    LinkKind kind;
    std::string device;
    int rate;
    bool local, flow;
    std::string address;
    int tcp_port;
  };
  const Case cases[] = {
      {"stdio", LinkKind::kStdio, "", 0, false, true, "127.0.0.1", 0},
      {"STDIO", LinkKind::kStdio, "", 0, false, true, "127.0.0.1", 0},
      {"serial:/dev/ttyS0", LinkKind::kSerial, "/dev/ttyS0", 0, false, true, "127.0.0.1", 0},
      {"serial:/dev/ttyUSB0,115200", LinkKind::kSerial, "/dev/ttyUSB0", 115200, false, true, "127.0.0.1", 0},
      {"serial:/dev/ttyS1,local,noflow,2400", LinkKind::kSerial, "/dev/ttyS1", 2400, true, false, "127.0.0.1", 0},
      // by-path names hold colons; options come after commas only
      {"serial:/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", LinkKind::kSerial,
       "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", 0, false, true, "127.0.0.1", 0},
      {"telnet:2323", LinkKind::kTelnet, "", 0, false, true, "127.0.0.1", 2323},
      {"telnet::2323", LinkKind::kTelnet, "", 0, false, true, "127.0.0.1", 2323},
      {"telnet:localhost:23", LinkKind::kTelnet, "", 0, false, true, "127.0.0.1", 23},
      {"telnet:0.0.0.0:2323", LinkKind::kTelnet, "", 0, false, true, "0.0.0.0", 2323},
      {"telnet:192.168.1.5:65535", LinkKind::kTelnet, "", 0, false, true, "192.168.1.5", 65535},
      {"telnet:[::1]:2323", LinkKind::kTelnet, "", 0, false, true, "::1", 2323},
      {"telnet:[::]:1", LinkKind::kTelnet, "", 0, false, true, "::", 1},
      // without brackets the last colon still ends the address
      {"telnet:::1:23", LinkKind::kTelnet, "", 0, false, true, "::1", 23},
      // connect: a host name stays a name, looked up when the port opens
      {"connect:127.0.0.1:4000", LinkKind::kConnect, "", 0, false, true, "127.0.0.1", 4000},
      {"CONNECT:localhost:65535", LinkKind::kConnect, "", 0, false, true, "localhost", 65535},
      {"connect:bbs.example.org:23", LinkKind::kConnect, "", 0, false, true, "bbs.example.org", 23},
      {"connect:[::1]:4000", LinkKind::kConnect, "", 0, false, true, "::1", 4000},
  };
  for (const Case& c : cases) {
    ComSetting setting;
    std::string error;
    ASSERT_TRUE(ParseComSetting(c.value, setting, error)) << c.value << ": " << error;
    EXPECT_EQ(setting.kind, c.kind) << c.value;
    EXPECT_EQ(setting.device, c.device) << c.value;
    EXPECT_EQ(setting.rate, c.rate) << c.value;
    EXPECT_EQ(setting.local, c.local) << c.value;
    EXPECT_EQ(setting.flow, c.flow) << c.value;
    EXPECT_EQ(setting.address, c.address) << c.value;
    EXPECT_EQ(setting.tcp_port, c.tcp_port) << c.value;
    EXPECT_EQ(setting.text, c.value);
  }
}

TEST(ComSettings, ValuesThatCannotWorkSayWhy) {
  const struct {
    const char* value;
    const char* message;
  } cases[] = {
      {"", "not a link"},
      {"tcp:2323", "not a link"},
      {"stdio:", "not a link"},
      {"serial", "not a link"},
      {"serial:", "full path"},
      {"serial:ttyS0", "full path"},
      {"serial:/dev/ttyS0,1234", "unknown serial option \"1234\""},
      {"serial:/dev/ttyS0,", "unknown serial option \"\""},
      {"serial:/dev/ttyS0,rtscts", "unknown serial option \"rtscts\""},
      {"telnet:", "TCP port from 1 to 65535"},
      {"telnet:0", "TCP port from 1 to 65535"},
      {"telnet:65536", "TCP port from 1 to 65535"},
      {"telnet:23x", "TCP port from 1 to 65535"},
      {"telnet:-1", "TCP port from 1 to 65535"},
      {"telnet:host.example:23", "not an IP address"},
      {"telnet:[::1]23", "in brackets"},
      {"telnet:[::1", "in brackets"},
      {"connect", "not a link"},
      {"connect:", "a host and a TCP port"},
      {"connect:4000", "a host and a TCP port"},
      {"connect::4000", "a host and a TCP port"},
      {"connect:127.0.0.1:", "a host and a TCP port"},
      {"connect:127.0.0.1:0", "a host and a TCP port"},
      {"connect:127.0.0.1:65536", "a host and a TCP port"},
      {"connect:127.0.0.1:{srvPort}", "a host and a TCP port"},
      {"connect:bbs_host:23", "neither an IP address nor a host name"},
      {"connect:[::1]4000", "in brackets"},
  };
  for (const auto& c : cases) {
    ComSetting setting;
    std::string error;
    EXPECT_FALSE(ParseComSetting(c.value, setting, error)) << c.value;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.value << ": " << error;
  }
}

TEST(ComSettings, FromTheEnvironment) {
  const char* env[] = {"HOME=/tmp",
                       "QUIBBET_COM1=telnet:2323",
                       "QUIBBET_COM3=serial:/dev/ttyS2,local",
                       "QUIBBET_COMPANY=ignored: only QUIBBET_COM<n> names a port",
                       "QUIBBET_CHARSET=UTF-8",
                       nullptr};
  ComSettings settings;
  std::string error;
  ASSERT_TRUE(ReadComSettings(env, settings, error)) << error;
  EXPECT_EQ(settings.For(0).kind, LinkKind::kTelnet);
  EXPECT_EQ(settings.For(1).kind, LinkKind::kStdio) << "stdio is every port's default";
  EXPECT_EQ(settings.For(2).kind, LinkKind::kSerial);
  EXPECT_TRUE(settings.For(2).local);
  EXPECT_EQ(settings.For(65535).kind, LinkKind::kStdio);
  EXPECT_EQ(settings.charset, Charset::kUtf8);

  const char* none[] = {nullptr};
  ASSERT_TRUE(ReadComSettings(none, settings, error));
  EXPECT_TRUE(settings.ports.empty());
  EXPECT_EQ(settings.charset, Charset::kCp437);
}

TEST(ComSettings, BadEnvironmentEntriesNameTheSetting) {
  const struct {
    const char* entry;
    const char* message;
  } cases[] = {
      {"QUIBBET_COM1=bogus", "QUIBBET_COM1=bogus: not a link"},
      {"QUIBBET_COM0=stdio", "QUIBBET_COM0: not a port"},
      {"QUIBBET_COM01=stdio", "QUIBBET_COM01: not a port"},
      {"QUIBBET_COM=stdio", "QUIBBET_COM: not a port"},
      {"QUIBBET_COM65537=stdio", "QUIBBET_COM65537: not a port"},
      {"QUIBBET_COM2_RATE=9600", "QUIBBET_COM2_RATE: not a port"},
      {"QUIBBET_CHARSET=latin1", "QUIBBET_CHARSET=latin1: use cp437 or utf8"},
      {"QUIBBET_SOCKET=binary", "QUIBBET_SOCKET=binary: use telnet or raw"},
  };
  for (const auto& c : cases) {
    const char* env[] = {"QUIBBET_COM2=stdio", c.entry, nullptr};
    ComSettings settings;
    std::string error;
    EXPECT_FALSE(ReadComSettings(env, settings, error)) << c.entry;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.entry << ": " << error;
  }
}

// A descriptor from the drop file takes a port the sysop left alone; a
// port the sysop set keeps its setting.
TEST(ComSettings, HandOverTakesOnlyAPortTheSysopLeftAlone) {
  const char* env[] = {"QUIBBET_COM2=telnet:2323", nullptr};
  ComSettings settings;
  std::string error;
  ASSERT_TRUE(ReadComSettings(env, settings, error)) << error;
  EXPECT_TRUE(settings.HandOver(0, LinkKind::kTelnet, 5));
  EXPECT_EQ(settings.For(0).kind, LinkKind::kTelnet);
  EXPECT_TRUE(settings.For(0).handed);
  EXPECT_EQ(settings.For(0).fd, 5);
  EXPECT_EQ(settings.For(0).text, "DOOR32.SYS socket handle 5");
  EXPECT_TRUE(settings.HandOver(0, LinkKind::kSerial, 6)) << "a later drop file replaces a hand-over";
  EXPECT_EQ(settings.For(0).kind, LinkKind::kSerial);
  EXPECT_EQ(settings.For(0).text, "DOOR32.SYS serial line handle 6");
  EXPECT_FALSE(settings.HandOver(1, LinkKind::kTelnet, 5));
  EXPECT_FALSE(settings.For(1).handed);
  EXPECT_EQ(settings.For(1).tcp_port, 2323);
}

// QUIBBET_SOCKET says whether a handed socket speaks telnet; a serial line
// never does.
TEST(ComSettings, HandedSocketIsTelnetUnlessTheSysopSaysRaw) {
  const struct {
    const char* entry;
    LinkKind kind;
    bool raw;
  } cases[] = {
      {"HOME=/tmp", LinkKind::kTelnet, false},         {"QUIBBET_SOCKET=telnet", LinkKind::kTelnet, false},
      {"QUIBBET_SOCKET=", LinkKind::kTelnet, false},   {"QUIBBET_SOCKET=raw", LinkKind::kTelnet, true},
      {"QUIBBET_SOCKET=RAW", LinkKind::kTelnet, true}, {"QUIBBET_SOCKET=raw", LinkKind::kSerial, false},
  };
  for (const auto& c : cases) {
    const char* env[] = {c.entry, nullptr};
    ComSettings settings;
    std::string error;
    ASSERT_TRUE(ReadComSettings(env, settings, error)) << c.entry << ": " << error;
    ASSERT_TRUE(settings.HandOver(0, c.kind, 5)) << c.entry;
    EXPECT_EQ(settings.For(0).raw, c.raw) << c.entry;
  }
}

TEST(ComSettings, SerialRates) {
  speed_t speed{};
  EXPECT_TRUE(SerialSpeed(38400, speed));
  EXPECT_EQ(speed, static_cast<speed_t>(B38400));
  EXPECT_TRUE(SerialSpeed(115200, speed));
  EXPECT_EQ(speed, static_cast<speed_t>(B115200));
  EXPECT_FALSE(SerialSpeed(0, speed));
  EXPECT_FALSE(SerialSpeed(14400, speed)) << "a modem connect rate, not a port rate";
}

}  // namespace
