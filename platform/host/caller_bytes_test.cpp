// The real binary, started as a BBS starts it with the caller on pipes,
// sends exactly the bytes the door sends on the test machine, and each
// screen leaves in a few write() calls (counted with strace).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "door/quibbet.h"
#include "platform/host/door_process_testing.h"
#include "testing/sim_session.h"

namespace {

using door_testing::kWaitSeconds;
using door_testing::Node;
using door_testing::NowMs;
using door_testing::ReadSome;

// The keys of the run: N at the age warning, a key at the exit screen.
const char kAgeAnswer[] = "N";
const char kExitKey[] = "x";

// What the door sends for the run on the sim, from the same two files.
std::string SimBytes(const std::string& node_dir) {
  SimSession session;
  for (const char* name : {"DOOR.SYS", "QUESTION.DAT"}) {
    std::ifstream in(node_dir + "/" + name, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    session.WriteFile(name, content.str());
  }
  session.Boot("/DDOOR.SYS", false);
  session.sim.RemoteBytes(std::string(kAgeAnswer) + kExitKey);
  RunResult r = session.Run(QuibbetMain);
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.code, 0);
  return session.Caller().sent;
}

struct Traced {
  std::string received;
  std::string trace;  // strace's log
  int status = -1;
};

// Runs the door under strace with pipes for stdin and stdout; each key is
// sent once the door's output has gone quiet after showing waited_for.
Traced RunTraced(const Node& node, const std::vector<std::pair<std::string, std::string>>& steps) {
  Traced t;
  const std::string log = node.Dir() + "/strace.log";
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    if (chdir(node.Dir().c_str()) != 0) _exit(126);
    const std::string drop = node.DropFileArg();
    // LeakSanitizer cannot run under ptrace; a sanitizer build would fail
    // at exit for that alone.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    execl("/usr/bin/strace", "strace", "-f", "-qq", "-e", "trace=read,write", "-o", log.c_str(), QUIBBET_BINARY,
          drop.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  for (const auto& [waited_for, key] : steps) {
    const std::int64_t end = NowMs() + kWaitSeconds * 1000;
    while (door_testing::Visible(t.received).find(waited_for) == std::string::npos && NowMs() < end)
      if (!ReadSome(out[0], t.received, 100)) break;
    EXPECT_NE(door_testing::Visible(t.received).find(waited_for), std::string::npos) << waited_for;
    EXPECT_EQ(write(in[1], key.data(), key.size()), static_cast<ssize_t>(key.size()));
  }
  while (ReadSome(out[0], t.received, 1000)) {
  }
  waitpid(pid, &t.status, 0);
  close(in[1]);
  close(out[0]);
  std::ifstream trace(log);
  std::stringstream content;
  content << trace.rdbuf();
  t.trace = content.str();
  return t;
}

// write() calls to the caller between one key read and the next: one
// count per screen.
std::vector<int> WritesPerScreen(const std::string& trace) {
  static const std::regex write_to_caller(R"(write\(1, .*\)\s+= [1-9])");
  static const std::regex key_read(R"(read\(0, .*\)\s+= [1-9])");
  std::vector<int> screens(1, 0);
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, write_to_caller)) ++screens.back();
    if (std::regex_search(line, key_read)) screens.push_back(0);
  }
  return screens;
}

TEST(CallerBytes, TheRealDoorSendsTheSimsBytesAScreenAtATime) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  Node node;
  const std::string expected = SimBytes(node.Dir());
  ASSERT_FALSE(expected.empty());
  Traced t = RunTraced(node, {{"to exit.", kAgeAnswer}, {"Press any key", kExitKey}});
  ASSERT_TRUE(WIFEXITED(t.status)) << t.trace;
  EXPECT_EQ(WEXITSTATUS(t.status), 0);
  EXPECT_EQ(Escaped(t.received), Escaped(expected));
  // The age warning, then the exit screen, then nothing more at the end.
  const std::vector<int> screens = WritesPerScreen(t.trace);
  ASSERT_EQ(screens.size(), 3u) << t.trace;
  EXPECT_GE(screens[0], 1);
  EXPECT_LE(screens[0], 3) << "the age warning";
  EXPECT_GE(screens[1], 1);
  EXPECT_LE(screens[1], 3) << "the exit screen";
  EXPECT_EQ(screens[2], 0) << "bytes after the last key";
}

}  // namespace
