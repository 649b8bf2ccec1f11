#include "platform/host/links/telnet_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testing/door_process.h"
#include "testing/link_wait.h"

namespace {

const std::string kIac = "\xff";
const std::string kWill = "\xfb", kWont = "\xfc", kDo = "\xfd", kDont = "\xfe", kSb = "\xfa", kSe = "\xf0";
const std::string kEcho = "\x01", kSga = "\x03", kBinary = std::string(1, '\0'), kNaws = "\x1f", kTtype = "\x18";

TEST(TelnetSession, AsksForEchoGoAheadSuppressionBinaryAndWindowSize) {
  TelnetSession session;
  std::string wire;
  session.Start(wire);
  EXPECT_EQ(wire, kIac + kWill + kEcho + kIac + kWill + kSga + kIac + kWill + kBinary + kIac + kDo + kBinary + kIac +
                      kDo + kSga + kIac + kDo + kNaws);
}

TEST(TelnetSession, OutputDoublesIac) {
  TelnetSession session;
  std::string wire;
  session.Send(std::string("a\xff") + '\0' + "\r\n\xff", wire);
  EXPECT_EQ(wire, std::string("a\xff\xff") + '\0' + "\r\n\xff\xff");
}

TEST(TelnetSession, WhatTheCallerTypes) {
  const struct {
    const char* name;
    std::string wire;
    std::string data;
    std::string replies;
  } cases[] = {
      {"plain keys", "yN", "yN", ""},
      {"IAC IAC is one FFh key", kIac + kIac + "x", "\xffx", ""},
      // The forms of Enter are the link's key decoder's to pair, on the clock.
      {"CR NUL passes as it came", std::string("\r") + '\0' + "n", std::string("\r") + '\0' + "n", ""},
      {"CR LF passes as it came", "\r\nn", "\r\nn", ""},
      {"a lone LF passes as it came", "\n", "\n", ""},
      {"two CRs are two Enters", "\r\r", "\r\r", ""},
      {"a NUL alone stays", std::string(1, '\0'), std::string(1, '\0'), ""},
      {"agreement to what the door asked for: no data, no reply",
       kIac + kDo + kEcho + kIac + kDo + kSga + kIac + kWill + kNaws, "", ""},
      {"an option the door does not do is refused", kIac + kDo + kTtype + "a", "a", kIac + kWont + kTtype},
      {"commands are no keys", kIac + "\xf6" + kIac + "\xf1" + "b", "b", ""},  // AYT, NOP
      {"an option the door does not do is refused once, however often asked",
       kIac + kDo + kTtype + kIac + kWill + kTtype + kIac + kDo + kTtype + kIac + kWill + kTtype + kIac + kDo + kTtype,
       "", kIac + kWont + kTtype + kIac + kDont + kTtype},
      {"a request that changes nothing gets no answer",
       kIac + kWill + kSga + kIac + kWont + kSga + kIac + kWont + kSga + kIac + kWill + kSga + kIac + kWill + kSga, "",
       kIac + kDont + kSga + kIac + kDo + kSga},
      {"a subnegotiation never closed gives no keys", kIac + kSb + kTtype + "NNNN" + std::string(500, 'N'), "", ""},
      {"an overlong window size is skipped to its end", kIac + kSb + kNaws + std::string(200, 'N') + kIac + kSe + "a",
       "a", ""},
      {"a command inside a subnegotiation ends it", kIac + kSb + kTtype + "NN" + kIac + "\xf1" + "c", "c", ""},
      {"a compressed stream is never started: its bytes stay as they came",
       kIac + kSb + "V" + kIac + kSe + std::string("\x78\x9c\xf3\x03\x00\x00\x4f\x00\x4f", 9),
       std::string("\x78\x9c\xf3\x03\x00\x00\x4f\x00\x4f", 9), ""},
  };
  for (const auto& c : cases) {
    TelnetSession session;
    std::string start, data, replies;
    session.Start(start);
    session.Receive(c.wire.data(), c.wire.size(), data, replies);
    EXPECT_EQ(data, c.data) << c.name;
    EXPECT_EQ(replies, c.replies) << c.name;
  }
}

// Which of a connection's first bytes are option negotiation only, as the
// listener tells a caller from a port scan.
TEST(TelnetSession, NegotiationPrefix) {
  const struct {
    const char* name;
    std::string before;  // received already
    std::string bytes;
    std::size_t prefix;
  } cases[] = {
      {"nothing", "", "", 0},
      {"a key", "", "y", 0},
      {"requests, then a key", "", kIac + kDo + kEcho + kIac + kWill + kNaws + "y", 6},
      {"a window size, then a key", "", kIac + kSb + kNaws + std::string("\x00\x50\xff\xff\x00\x18", 6) + kIac + kSe + "y",
       11},
      {"a request cut short", "", kIac + kDo, 2},
      {"its option next time", kIac + kDo, kEcho + "y", 1},
      {"FFh typed", "", kIac + kIac, 1},
      {"another command", "", kIac + "\xf6", 1},
  };
  for (const auto& c : cases) {
    TelnetSession session;
    std::string start, data, replies;
    session.Start(start);
    session.Receive(c.before.data(), c.before.size(), data, replies);
    EXPECT_EQ(session.NegotiationPrefix(c.bytes.data(), c.bytes.size()), c.prefix) << c.name;
  }
}

TEST(TelnetSession, EnterAndIacSplitAcrossReads) {
  TelnetSession session;
  std::string start, data, replies;
  session.Start(start);
  for (char c : std::string("a\r") + '\0' + "\xff\xff" + "\r\nb") session.Receive(&c, 1, data, replies);
  EXPECT_EQ(data, std::string("a\r") + '\0' + "\xff\r\nb");
}

TEST(TelnetSession, WindowSizeFromNaws) {
  TelnetSession session;
  std::string start, data, replies;
  session.Start(start);
  EXPECT_EQ(session.Columns(), 0);
  const std::string naws = kIac + kWill + kNaws + kIac + "\xfa" + kNaws + std::string("\x00\x84\x00\x30", 4) + kIac +
                           "\xf0";
  session.Receive(naws.data(), naws.size(), data, replies);
  EXPECT_EQ(session.Columns(), 132);
  EXPECT_EQ(session.Rows(), 48);
  EXPECT_EQ(data, "");
}

int Connect(int port, int receive_buffer = 0) { return door_testing::ConnectWhenListening(port, receive_buffer); }

// Reads from fd until want bytes have come; up to kWaitSeconds.
std::string ReadBytes(int fd, std::size_t want) {
  std::string got;
  const std::int64_t end = door_testing::NowMs() + door_testing::kWaitSeconds * 1000;
  while (got.size() < want && door_testing::NowMs() < end)
    if (!door_testing::ReadSome(fd, got, 50)) break;
  return got;
}

// The link waits for one caller on 127.0.0.1 inside Open; the test is
// that caller.
struct TelnetCall {
  ComSetting setting;
  std::unique_ptr<TelnetLink> link;
  int client = -1;
  bool opened = false;

  explicit TelnetCall(int receive_buffer = 0) {
    signal(SIGPIPE, SIG_IGN);
    // A free port can be taken before the link listens there: a link that
    // could not listen gives way to one on another port. Once this process
    // listens on the port, the caller that connects there is the test.
    for (int tries = 0; tries < 8 && !opened; ++tries) {
      setting.kind = LinkKind::kTelnet;
      setting.tcp_port = door_testing::UnusedPort();
      setting.text = "telnet:" + std::to_string(setting.tcp_port);
      link = std::make_unique<TelnetLink>(setting);
      std::atomic<bool> done = false;
      std::thread opener([this, &done] {
        opened = link->Open();
        done = true;
      });
      const std::int64_t end = door_testing::NowMs() + door_testing::kWaitSeconds * 1000;
      while (!done && !door_testing::ListensOn(getpid(), setting.tcp_port) && door_testing::NowMs() < end) usleep(1000);
      if (!done) client = Connect(setting.tcp_port, receive_buffer);
      opener.join();
    }
  }
  ~TelnetCall() {
    link.reset();
    if (client >= 0) close(client);
  }
};

TEST(TelnetLink, OneCallerBothWays) {
  TelnetCall call;
  ASSERT_TRUE(call.opened);
  ASSERT_GE(call.client, 0);
  TelnetLink& link = *call.link;
  link.Drain();
  // The options go out at once; binary both ways.
  EXPECT_EQ(ReadBytes(call.client, 18).size(), 18u);
  int nodelay = 0;
  socklen_t size = sizeof nodelay;
  ASSERT_EQ(getsockopt(link.InFd(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &size), 0);
  EXPECT_EQ(nodelay, 1);
  EXPECT_EQ(link.Identification(), "Quibbet telnet link on 127.0.0.1:" + std::to_string(call.setting.tcp_port));

  const std::string typed = kIac + kIac + "\r" + std::string(1, '\0') + "y\r\n";
  ASSERT_EQ(write(call.client, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  std::string keys;
  const std::int64_t end = door_testing::NowMs() + door_testing::kWaitSeconds * 1000;
  while (keys.size() < 4 && door_testing::NowMs() < end) {
    if (link.DataWaiting()) {
      keys += static_cast<char>(link.Receive());
    } else {
      door_testing::WaitAndRead(link, 100);
    }
  }
  EXPECT_EQ(keys, "\xff\ry\r");

  for (char c : std::string("A\xff" "B")) link.Send(static_cast<std::uint8_t>(c));
  link.Drain();
  EXPECT_EQ(ReadBytes(call.client, 4), "A\xff\xff" "B");
  EXPECT_TRUE(link.Carrier());

  // One caller per door: the next one is turned away.
  const int second = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(call.setting.tcp_port));
  EXPECT_NE(connect(second, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(second);

  // The caller disconnects: carrier gone.
  close(call.client);
  call.client = -1;
  pollfd p{link.InFd(), HostLink::kPollEvents, 0};
  ASSERT_EQ(poll(&p, 1, door_testing::kWaitSeconds * 1000), 1);
  door_testing::WaitAndRead(link);
  EXPECT_FALSE(link.Carrier());
  EXPECT_TRUE(link.Gone());
}

TEST(TelnetLink, CallerWhoStopsReadingCountsAsGone) {
  TelnetCall call(4096);
  ASSERT_TRUE(call.opened);
  call.link->write_timeout_ms = 100;
  // Far more than both sides' socket buffers hold.
  for (int i = 0; i < 64 * 1024 * 1024 && !call.link->Gone(); ++i) call.link->Send('x');
  call.link->Drain();
  EXPECT_FALSE(call.link->Carrier());
}

TEST(TelnetLink, Utf8CallerGetsUnicodeAndTypesIt) {
  TelnetCall call;
  ASSERT_TRUE(call.opened);
  TelnetLink& link = *call.link;
  link.SetCharset(Charset::kUtf8);
  link.Drain();
  ReadBytes(call.client, 18);
  link.Send(0xC4);
  link.Send(0xFF);
  link.Drain();
  EXPECT_EQ(ReadBytes(call.client, 5), "\u2500\u00A0") << "FFh is no IAC in UTF-8";
  const std::string typed = "\u00E9";
  ASSERT_EQ(write(call.client, typed.data(), typed.size()), 2);
  const std::int64_t end = door_testing::NowMs() + door_testing::kWaitSeconds * 1000;
  while (!link.DataWaiting() && door_testing::NowMs() < end) door_testing::WaitAndRead(link, 100);
  EXPECT_EQ(link.Receive(), 0x82);
}

TEST(TelnetLink, AddressInUseIsReportedForTheSysop) {
  int busy_port = 0;
  const int busy = door_testing::ListenOnLoopback(busy_port);
  ASSERT_GE(busy, 0);
  ComSetting setting;
  setting.kind = LinkKind::kTelnet;
  setting.tcp_port = busy_port;
  TelnetLink link(setting);
  std::string why;
  link.on_unusable = [&why](const std::string& w) { why = w; };
  EXPECT_FALSE(link.Open());
  EXPECT_NE(why.find("cannot listen on 127.0.0.1:" + std::to_string(setting.tcp_port) + ": Address already in use"),
            std::string::npos)
      << why;
  close(busy);
}

TEST(TelnetLink, GivingUpTheWaitIsNoFailureToReport) {
  ComSetting setting;
  setting.kind = LinkKind::kTelnet;
  setting.tcp_port = 0;  // any free port: the kernel's choice, which nobody else has
  TelnetLink link(setting);
  bool reported = false;
  link.on_unusable = [&reported](const std::string&) { reported = true; };
  link.wait_readable = [](int) { return false; };  // Ctrl-Break while waiting
  EXPECT_FALSE(link.Open());
  EXPECT_FALSE(reported);
}

}  // namespace
