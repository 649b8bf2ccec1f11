#include "platform/host/links/stdio_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "platform/interrupts.h"
#include "platform/machine.h"
#include "platform/posix_files.h"
#include "testing/link_wait.h"

namespace {

using door_testing::WaitAndRead;

// Two pipes: the test is the caller at the far ends.
struct PipeCaller {
  int to_door[2] = {-1, -1};    // caller writes [1], the link reads [0]
  int from_door[2] = {-1, -1};  // the link writes [1], caller reads [0]
  PipeCaller() {
    signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(pipe(to_door), 0);
    EXPECT_EQ(pipe(from_door), 0);
  }
  ~PipeCaller() {
    for (int fd : {to_door[0], to_door[1], from_door[0], from_door[1]})
      if (fd >= 0) close(fd);
  }
  void CloseEnd(int& fd) {
    close(fd);
    fd = -1;
  }
  // Everything the door has written so far.
  std::string Read() {
    std::string got;
    char buf[8192];
    pollfd p{from_door[0], POLLIN, 0};
    while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
      ssize_t n = read(from_door[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
};

// Just enough machine to run the FOSSIL calls the door makes.
class LinkOnlyMachine : public Machine {
 public:
  explicit LinkOnlyMachine(Link& link) : link_(link) {}
  DosDateTime Now() override { return {}; }
  void DelayMs(int) override {}
  void WaitIdle(std::int32_t) override {}
  void PollKeys(std::vector<std::uint8_t>&, bool) override {}
  bool TakeBreak() override { return false; }
  void ScreenChanged() override {}
  void Present() override {}
  void Beep() override {}
  Link& LinkFor(int) override { return link_; }
  bool HandOverLink(int, int, std::int32_t) override { return false; }
  std::string DriveRoot() override { return "/"; }
  std::string CurrentDirectory() override { return "/"; }
  FileSystem& Files() override { return files_; }
  const DosProfile& Profile() override { return profile_; }
  void Interrupted(std::uint8_t, const InterruptRegisters&, const InterruptRegisters&) override {}
  void Exit(int) override { std::abort(); }
  void RunTimeError(int, std::string_view) override { std::abort(); }
  void SysopLog(std::string_view) override {}

 private:
  Link& link_;
  DosProfile profile_;
  PosixFileSystem files_;
};

std::uint16_t Fossil(std::uint8_t function, std::uint8_t al = 0) {
  InterruptRegisters r;
  r.AX = static_cast<std::uint16_t>((function << 8) | al);
  CallInterrupt(0x14, r);
  return r.AX;
}

TEST(StdioLink, AScreenSentByteByByteLeavesInOneWrite) {
  PipeCaller caller;
  StdioLink link(caller.to_door[0], caller.from_door[1]);
  LinkOnlyMachine machine(link);
  SetMachine(&machine);
  ASSERT_EQ(Fossil(0x04), 0x1954);
  std::string screen;
  for (int i = 0; i < 2000; ++i) screen += static_cast<char>('A' + i % 26);
  // Each transmit call also answers the status: that must not write.
  for (char c : screen) Fossil(0x01, static_cast<std::uint8_t>(c));
  EXPECT_EQ(link.Writes(), 0);
  // The door looks at the status before it waits: now the screen leaves.
  const std::uint16_t status = Fossil(0x03);
  EXPECT_EQ(link.Writes(), 1);
  EXPECT_EQ(caller.Read(), screen);
  EXPECT_NE(status & 0x80, 0) << "carrier";
  EXPECT_EQ(status & 0x0100, 0) << "nothing received";
  SetMachine(nullptr);
}

TEST(StdioLink, LongOutputIsWrittenInLargeChunks) {
  PipeCaller caller;
  StdioLink link(caller.to_door[0], caller.from_door[1]);
  ASSERT_TRUE(link.Open());
  std::string sent;
  for (int i = 0; i < 20000; ++i) sent += static_cast<char>(i % 251);
  std::string got;
  for (char c : sent) {
    link.Send(static_cast<std::uint8_t>(c));
    got += caller.Read();  // keep the pipe from filling up
  }
  link.Drain();
  got += caller.Read();
  EXPECT_EQ(got, sent);
  EXPECT_LE(link.Writes(), 6);
}

TEST(StdioLink, ReceivesWhatTheCallerTypes) {
  PipeCaller caller;
  StdioLink link(caller.to_door[0], caller.from_door[1]);
  ASSERT_TRUE(link.Open());
  WaitAndRead(link);
  EXPECT_FALSE(link.DataWaiting());
  EXPECT_EQ(link.Receive(), 0);
  ASSERT_EQ(write(caller.to_door[1], "y\x03\r", 3), 3);
  EXPECT_FALSE(link.DataWaiting()) << "only the machine's wait reads the line";
  WaitAndRead(link);
  EXPECT_TRUE(link.DataWaiting());
  EXPECT_EQ(link.Receive(), 'y');
  EXPECT_EQ(link.Receive(), 3);  // the caller's Ctrl-C is a byte like any other
  EXPECT_EQ(link.Receive(), '\r');
  EXPECT_FALSE(link.DataWaiting());
  EXPECT_TRUE(link.Carrier());
  EXPECT_EQ(link.Identification(), "Quibbet stdio link");
}

// The caller's key sequences come out of the link as the local keyboard
// gives them, 0 and the scan code, with the forms of Enter as CR; a lone
// ESC comes once its wait is over, or at once when the input ends.
TEST(StdioLink, CallersKeysAsThePcKeyboardGivesThem) {
  PipeCaller caller;
  StdioLink link(caller.to_door[0], caller.from_door[1]);
  ASSERT_TRUE(link.Open());
  auto receive_all = [&link] {
    WaitAndRead(link);
    std::string got;
    while (link.DataWaiting()) got += static_cast<char>(link.Receive());
    return got;
  };
  const std::string sent = "y\x1b[A\x1bOQ\x1b[U\n\r\nn";
  ASSERT_EQ(write(caller.to_door[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  EXPECT_EQ(receive_all(), std::string("y\0H\0<\0Q\r\rn", 10));
  ASSERT_EQ(write(caller.to_door[1], "\x1b", 1), 1);
  std::string got;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.empty() && std::chrono::steady_clock::now() < give_up) {
    got = receive_all();
    if (got.empty()) poll(nullptr, 0, 5);
  }
  EXPECT_EQ(got, "\x1b");
  // The caller hangs up right after an ESC: it is still theirs.
  ASSERT_EQ(write(caller.to_door[1], "\x1b", 1), 1);
  caller.CloseEnd(caller.to_door[1]);
  EXPECT_EQ(receive_all(), "\x1b");
  EXPECT_FALSE(link.Carrier());
}

TEST(StdioLink, EndOfInputDropsCarrierAfterTheLastByte) {
  PipeCaller caller;
  StdioLink link(caller.to_door[0], caller.from_door[1]);
  ASSERT_TRUE(link.Open());
  ASSERT_EQ(write(caller.to_door[1], "n", 1), 1);
  caller.CloseEnd(caller.to_door[1]);
  WaitAndRead(link);
  // What the caller typed before hanging up is still read.
  EXPECT_TRUE(link.Carrier());
  EXPECT_TRUE(link.DataWaiting());
  EXPECT_EQ(link.Receive(), 'n');
  EXPECT_FALSE(link.Carrier());
  EXPECT_EQ(link.PollFd(), -1) << "a finished input is not polled again";
}

TEST(StdioLink, CallerThatStopsReadingCountsAsGone) {
  struct Case {
    const char* name;
    int write_timeout_ms;
    void (*hang_up)(PipeCaller&);
  };
  const Case cases[] = {
      {"reader closed: EPIPE", 30000, [](PipeCaller& c) { c.CloseEnd(c.from_door[0]); }},
      // A full pipe that nobody drains: the write gives up after its bound.
      {"reader stuck", 50,
       [](PipeCaller& c) {
         fcntl(c.from_door[1], F_SETFL, O_NONBLOCK);
         std::string block(65536, 'x');
         while (write(c.from_door[1], block.data(), block.size()) > 0) {
         }
         fcntl(c.from_door[1], F_SETFL, 0);
       }},
  };
  for (const auto& c : cases) {
    PipeCaller caller;
    StdioLink link(caller.to_door[0], caller.from_door[1]);
    link.write_timeout_ms = c.write_timeout_ms;
    ASSERT_TRUE(link.Open()) << c.name;
    c.hang_up(caller);
    for (int i = 0; i < 100; ++i) link.Send('z');
    link.Drain();
    EXPECT_FALSE(link.Carrier()) << c.name;
    EXPECT_EQ(fcntl(caller.from_door[1], F_GETFL) & O_NONBLOCK, 0) << c.name << ": flags put back";
  }
}

TEST(StdioLink, SocketPeerClosing) {
  signal(SIGPIPE, SIG_IGN);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  StdioLink link(sv[0], sv[0]);
  ASSERT_TRUE(link.Open());
  link.Send('a');
  link.Drain();
  char c = 0;
  ASSERT_EQ(read(sv[1], &c, 1), 1);
  EXPECT_EQ(c, 'a');
  close(sv[1]);
  WaitAndRead(link);
  EXPECT_FALSE(link.Carrier());
  link.Close();
  close(sv[0]);
}

// A BBS that hands the door its caller's TCP socket: the link turns off
// Nagle while it has the socket (screens leave whole anyway), then puts
// it back.
TEST(StdioLink, TcpSocketGetsNoDelayWhileOpen) {
  signal(SIGPIPE, SIG_IGN);
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t size = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
  const int caller = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const int door = accept(listener, nullptr, nullptr);
  ASSERT_GE(door, 0);
  auto nodelay = [door] {
    int v = -1;
    socklen_t n = sizeof v;
    getsockopt(door, IPPROTO_TCP, TCP_NODELAY, &v, &n);
    return v;
  };
  ASSERT_EQ(nodelay(), 0);
  {
    StdioLink link(door, door);
    ASSERT_TRUE(link.Open());
    EXPECT_EQ(nodelay(), 1);
    link.Send('k');
    link.Drain();
    char c = 0;
    ASSERT_EQ(read(caller, &c, 1), 1);
    EXPECT_EQ(c, 'k');
    link.Close();
  }
  EXPECT_EQ(nodelay(), 0);
  close(door);
  close(caller);
  close(listener);
}

TEST(StdioLink, PtyIsRawWhileOpenAndRestoredAfter) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_NE(before.c_lflag & ECHO, 0u);
  {
    StdioLink link(slave, slave);
    ASSERT_TRUE(link.Open());
    termios raw{};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    // Bytes pass untouched both ways: no LF to CR LF, Ctrl-C is no signal.
    link.Send('\n');
    link.Drain();
    char got[8] = {};
    ASSERT_EQ(read(master, got, sizeof got), 1);
    EXPECT_EQ(got[0], '\n');
    ASSERT_EQ(write(master, "\x03\r", 2), 2);
    WaitAndRead(link, 5000);
    ASSERT_TRUE(link.DataWaiting()) << "waits up to 5 s for the bytes";
    EXPECT_EQ(link.Receive(), 3);
    EXPECT_EQ(link.Receive(), '\r');
    link.Close();
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
  }
  close(master);
  close(slave);
}

TEST(StdioLink, PtyWhoseOtherSideClosedIsCarrierLost) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  StdioLink link(slave, slave);
  ASSERT_TRUE(link.Open());
  EXPECT_TRUE(link.Carrier());
  close(master);
  WaitAndRead(link);
  EXPECT_FALSE(link.Carrier());
  link.Close();
  close(slave);
}

TEST(StdioLink, OpenFailsOnUnusableFds) {
  PipeCaller caller;
  // Input that cannot be read, output that cannot be written, no fd at all.
  EXPECT_FALSE(StdioLink(caller.to_door[1], caller.from_door[1]).Open());
  EXPECT_FALSE(StdioLink(caller.to_door[0], caller.from_door[0]).Open());
  EXPECT_FALSE(StdioLink(9999, caller.from_door[1]).Open());
}

}  // namespace
