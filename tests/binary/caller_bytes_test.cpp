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
#include "testing/door_process.h"
#include "testing/sim_session.h"

namespace {

using door_testing::DoorProcess;
using door_testing::kWaitSeconds;
using door_testing::Node;
using door_testing::NowMs;
using door_testing::Outcome;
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
  Outcome outcome;
};

// Runs the door under strace with pipes for stdin and stdout; each key is
// sent once the door's output has gone quiet after showing waited_for.
Traced RunTraced(const Node& node, const std::vector<std::pair<std::string, std::string>>& steps) {
  Traced t;
  const std::string log = node.Dir() + "/strace.log";
  {
    // LeakSanitizer cannot run under ptrace; a sanitizer build would fail
    // at exit for that alone.
    auto door =
        DoorProcess::OnPipes({.dir = node.Dir(),
                              .args = {node.DropFileArg()},
                              .env = {"ASAN_OPTIONS=detect_leaks=0"},
                              .wrapper = {"/usr/bin/strace", "-f", "-qq", "-e", "trace=read,write", "-o", log}});
    for (const auto& [waited_for, key] : steps) {
      EXPECT_TRUE(door.WaitFor(waited_for)) << waited_for;
      door.Send(key);
    }
    t.outcome = door.Finish();
    t.received = door.Output();
  }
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
  ASSERT_TRUE(t.outcome.exited) << t.trace;
  EXPECT_EQ(t.outcome.code, 0);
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
