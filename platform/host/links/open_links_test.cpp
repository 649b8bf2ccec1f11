#include "platform/host/links/open_links.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Callers on socket pairs, each on a link of its own port; the test holds
// the callers' ends.
struct Callers {
  OpenLinks links;
  std::vector<int> ends, doors;
  explicit Callers(int count) {
    signal(SIGPIPE, SIG_IGN);
    for (int port = 0; port < count; ++port) {
      int pair[2] = {-1, -1};
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
      doors.push_back(pair[0]);
      ends.push_back(pair[1]);
      auto link = std::make_unique<StdioLink>(pair[0], pair[0]);
      EXPECT_TRUE(link->Open());
      ComSetting setting;
      setting.kind = LinkKind::kTelnet;  // a port of its own, not the shared stdio one
      links.Preset(port, setting, std::move(link));
    }
  }
  ~Callers() {
    links.CloseAll(0);
    for (const int fd : ends) close(fd);
    for (const int fd : doors) close(fd);
  }
  // One wait of the machine's, with the links' fds in it, and its step.
  void WaitOnce() {
    Wait wait;
    links.AddPollFds(wait);
    wait.For(0);
    links.AfterWait(wait);
  }
};

// Each caller's key is read in the step after the wait, a link the wait
// had no room for as well; a caller who hangs up is gone after it.
TEST(OpenLinks, TheStepAfterAWaitReadsEveryLink) {
  const int count = static_cast<int>(Wait::kMaxFds) + 2;
  Callers callers(count);
  for (int port = 0; port < count; ++port) {
    const char key = static_cast<char>('a' + port);
    ASSERT_EQ(write(callers.ends[static_cast<std::size_t>(port)], &key, 1), 1);
  }
  close(callers.ends.back());
  callers.ends.pop_back();
  callers.WaitOnce();
  for (int port = 0; port < count; ++port) {
    SCOPED_TRACE(port);
    HostLink& link = callers.links.For(port);
    ASSERT_TRUE(link.DataWaiting());
    EXPECT_EQ(link.Receive(), 'a' + port);
    EXPECT_FALSE(link.DataWaiting());
    EXPECT_EQ(link.Carrier(), port != count - 1);
  }
  EXPECT_TRUE(callers.links.CallerGone());
}

}  // namespace
