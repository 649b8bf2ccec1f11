// The two links a socket door's BBS gives the door: a connection the door
// makes to where the BBS waits (raw bytes), and the caller's socket handed
// down by DOOR32.SYS (telnet). Both on real loopback sockets: bytes each
// way, a caller who stops reading, and the BBS closing its end.
#include "platform/host/links/connect_link.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/host/links/telnet_link.h"
#include "testing/door_process.h"
#include "testing/link_wait.h"

namespace {

using door_testing::kWaitSeconds;
using door_testing::NowMs;

std::string ReadBytes(int fd, std::size_t n) {
  std::string out;
  const std::int64_t end = NowMs() + kWaitSeconds * 1000;
  while (out.size() < n && NowMs() < end)
    if (!door_testing::ReadSome(fd, out, 100)) break;
  return out;
}

std::string Keys(HostLink& link, std::size_t n) {
  std::string keys;
  const std::int64_t end = NowMs() + kWaitSeconds * 1000;
  while (keys.size() < n && NowMs() < end) {
    if (link.DataWaiting()) {
      keys += static_cast<char>(link.Receive());
    } else {
      door_testing::WaitAndRead(link, 100);
    }
  }
  return keys;
}

// The link on one end, the far side (the BBS, or the caller) on the other.
struct SocketCall {
  std::unique_ptr<HostLink> link;
  int far = -1;
  ~SocketCall() {
    link.reset();
    if (far >= 0) close(far);
  }
};

// The door connects to a BBS listening on loopback (receive buffer of the
// BBS's side, when given, set before it accepts).
void ConnectOut(SocketCall& call, int receive_buffer = 0) {
  signal(SIGPIPE, SIG_IGN);
  int port = 0;
  const int listener = door_testing::ListenOnLoopback(port);
  ASSERT_GE(listener, 0);
  if (receive_buffer > 0) setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  ComSetting setting;
  std::string error;
  ASSERT_TRUE(ParseComSetting("connect:127.0.0.1:" + std::to_string(port), setting, error)) << error;
  call.link = std::make_unique<ConnectLink>(setting);
  ASSERT_TRUE(call.link->Open());
  call.far = accept(listener, nullptr, nullptr);
  close(listener);
  ASSERT_GE(call.far, 0);
}

// The caller's socket handed to a telnet link, as a DOOR32.SYS passes it.
void HandedSocket(SocketCall& call, int receive_buffer = 0) {
  signal(SIGPIPE, SIG_IGN);
  int port = 0;
  const int listener = door_testing::ListenOnLoopback(port);
  ASSERT_GE(listener, 0);
  call.far = door_testing::ConnectWhenListening(port, receive_buffer);
  const int bbs = accept(listener, nullptr, nullptr);
  close(listener);
  ASSERT_GE(bbs, 0);
  ComSettings settings;
  ASSERT_TRUE(settings.HandOver(0, LinkKind::kTelnet, bbs));
  call.link = std::make_unique<TelnetLink>(settings.For(0));
  ASSERT_TRUE(call.link->Open());
}

TEST(ConnectLink, RawBytesBothWaysWithNoDelay) {
  SocketCall call;
  ConnectOut(call);
  HostLink& link = *call.link;
  int nodelay = 0;
  socklen_t size = sizeof nodelay;
  ASSERT_EQ(getsockopt(link.InFd(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &size), 0);
  EXPECT_EQ(nodelay, 1);
  EXPECT_NE(link.Identification().find("Quibbet link to 127.0.0.1:"), std::string::npos);
  for (char c : std::string("A\xff\r\n")) link.Send(static_cast<std::uint8_t>(c));
  link.Drain();
  EXPECT_EQ(ReadBytes(call.far, 4), "A\xff\r\n") << "nothing doubled, nothing added";
  const std::string typed = "\xff\xffy";
  ASSERT_EQ(write(call.far, typed.data(), typed.size()), 3);
  EXPECT_EQ(Keys(link, 3), typed) << "FFh FFh are two keys: no telnet";
}

TEST(HandedSocketLink, TelnetBothWaysWithoutNegotiating) {
  SocketCall call;
  HandedSocket(call);
  HostLink& link = *call.link;
  EXPECT_EQ(link.Identification(), "Quibbet telnet link on socket " + std::to_string(link.InFd()));
  for (char c : std::string("A\xff")) link.Send(static_cast<std::uint8_t>(c));
  link.Drain();
  EXPECT_EQ(ReadBytes(call.far, 3), "A\xff\xff") << "no options first, IAC doubled";
  const std::string typed = std::string("\xff\xff\r") + '\0' + "y";
  ASSERT_EQ(write(call.far, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  EXPECT_EQ(Keys(link, 3), "\xff\ry");
}

struct LinkCase {
  const char* name;
  void (*make)(SocketCall&, int);
};
const LinkCase kLinks[] = {{"connect", ConnectOut}, {"handed socket", HandedSocket}};

// A write the far side never takes is given up after the write timeout:
// the caller counts as gone, and nothing blocks.
TEST(SocketDoorLinks, FarSideWhoStopsReadingCountsAsGone) {
  for (const LinkCase& c : kLinks) {
    SCOPED_TRACE(c.name);
    SocketCall call;
    c.make(call, 4096);
    ASSERT_TRUE(call.link);
    call.link->write_timeout_ms = 100;
    for (int i = 0; i < 64 * 1024 * 1024 && !call.link->Gone(); ++i) call.link->Send('x');
    call.link->Drain();
    EXPECT_FALSE(call.link->Carrier());
  }
}

// The far side closing is a lost carrier at the next look, and the link's
// descriptor is one the machine's poll wakes on.
TEST(SocketDoorLinks, FarSideClosingIsCarrierLost) {
  for (const LinkCase& c : kLinks) {
    SCOPED_TRACE(c.name);
    SocketCall call;
    c.make(call, 0);
    ASSERT_TRUE(call.link);
    EXPECT_TRUE(call.link->Carrier());
    close(call.far);
    call.far = -1;
    pollfd p{call.link->PollFd(), HostLink::kPollEvents, 0};
    ASSERT_EQ(poll(&p, 1, kWaitSeconds * 1000), 1);
    door_testing::WaitAndRead(*call.link);
    EXPECT_FALSE(call.link->Carrier());
    EXPECT_TRUE(call.link->Gone());
  }
}

}  // namespace
