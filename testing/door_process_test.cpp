// The launcher itself: what a test leaves behind and what reaches the door
// from the test's own environment.
#include "testing/door_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using door_testing::DoorProcess;
using door_testing::Node;
using door_testing::Stdio;

// A test that gives up half way (a failed ASSERT, a wait that timed out)
// leaves no door behind: the door and its process group are killed and
// reaped.
TEST(DoorProcess, ADoorLeftRunningIsKilledAndReaped) {
  const struct {
    Stdio stdio;
    door_testing::Telnet telnet;
  } cases[] = {
      {Stdio::kPipes, door_testing::Telnet::kNo},
      {Stdio::kPty, door_testing::Telnet::kNo},
      {Stdio::kHeadless, door_testing::Telnet::kListening},  // waiting for its caller
  };
  for (const auto& c : cases) {
    Node node;
    pid_t pid = -1;
    {
      auto door = DoorProcess::On(c.stdio, {.dir = node.Dir(), .args = {node.DropFileArg()}, .telnet = c.telnet});
      pid = door.Pid();
      ASSERT_GT(pid, 0);
      ASSERT_TRUE(door.StillRunningAfter(200));
    }
    EXPECT_NE(kill(pid, 0), 0) << "the door is still there, or a zombie";
    EXPECT_NE(kill(-pid, 0), 0) << "something of its process group is still there";
  }
}

// A link setting in the shell that runs the tests never reaches the door:
// it plays on its stdio as the test asked.
TEST(DoorProcess, TheTestsOwnEnvironmentNeverReachesTheDoor) {
  setenv("QUIBBET_COM1", "telnet:127.0.0.1:1", 1);
  setenv("QUIBBET_LOG", "/nonexistent/door.log", 1);
  Node node;
  auto door = DoorProcess::OnPipes({.dir = node.Dir(), .args = {node.DropFileArg()}});
  EXPECT_TRUE(door.ToAgeWarning()) << door.Errors();
  door.Send("N");
  EXPECT_TRUE(door.WaitFor("Press any key"));
  door.Send("x");
  const door_testing::Outcome o = door.Finish();
  unsetenv("QUIBBET_COM1");
  unsetenv("QUIBBET_LOG");
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.code, 0) << door.Errors();
}

// A telnet port someone else took first costs the test nothing: the door
// starts again on another, and the caller reaches this door there. A port
// held for "nobody listens" has no listener.
TEST(DoorProcess, ATelnetPortTakenFirstIsLeftForAnother) {
  int busy_port = 0;
  const int busy = door_testing::ListenOnLoopback(busy_port);
  ASSERT_GE(busy, 0);
  Node node;
  auto door = DoorProcess::OnPipes({.dir = node.Dir(),
                                    .args = {node.DropFileArg()},
                                    .env = {node.LogSetting()},
                                    .telnet = door_testing::Telnet::kCaller,
                                    .telnet_first_port = busy_port});
  EXPECT_NE(door.Port(), busy_port);
  ASSERT_GE(door.Caller(), 0);
  EXPECT_TRUE(door.ToAgeWarning()) << door.Errors();
  EXPECT_EQ(node.Log().find("Address already in use"), std::string::npos) << "the first run's log is gone";
  close(busy);

  int port = 0;
  const int held = door_testing::PortNobodyListensOn(port);
  ASSERT_GE(held, 0);
  EXPECT_FALSE(door_testing::ListensOn(getpid(), port));
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  EXPECT_NE(connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(errno, ECONNREFUSED);
  close(s);
  close(held);
}

}  // namespace
