// The real program, run the way a sysop or a BBS runs it: on a pty, and
// with pipes standing for the caller. Every wait is bounded ("up to N s");
// nothing asserts on how long anything took.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "testing/door_process.h"
#include "testing/dropfiles.h"

namespace {

using door_testing::DoorOptions;
using door_testing::DoorProcess;
using door_testing::ExpectSameModes;
using door_testing::kWaitSeconds;
using door_testing::Node;
using door_testing::NowMs;
using door_testing::Outcome;
using door_testing::ProcFigure;
using door_testing::ProcStatus;
using door_testing::ReadSome;
using door_testing::Stdio;
using door_testing::Telnet;
using door_testing::Visible;

TEST(Binary, UsageOnATerminalStaysVisibleAndLeavesTheModesAlone) {
  Node node;
  auto run = DoorProcess::OnPty({.dir = node.Dir(), .args = {}});
  Outcome o = run.Finish();
  ASSERT_TRUE(o.exited) << "signal " << o.signal << "\n" << run.Output();
  EXPECT_EQ(o.code, 0);
  EXPECT_NE(run.Output().find("Example:"), std::string::npos) << run.Output();
  ExpectSameModes(run.Before(), run.Now());
}

TEST(Binary, LocalRunDrawsTheScreenAndCtrlBreakEndsIt) {
  Node node;
  auto run = DoorProcess::OnPty({.dir = node.Dir(), .args = {"/L"}});
  ASSERT_TRUE(run.WaitFor("Enter your name")) << run.Output();
  run.Send("Sysop\r");
  ASSERT_TRUE(run.ToAgeWarning()) << run.Output();
  run.Send("\x03");  // Ctrl-C in raw mode: the break key, not a signal
  Outcome o = run.Finish();
  ASSERT_TRUE(o.exited) << "signal " << o.signal;
  EXPECT_EQ(o.code, 255);
  // After the full-screen mode ends, the last screen is printed as text.
  const std::string shown = Visible(run.Output());
  const std::string tail = shown.substr(shown.rfind("OLDER"));
  EXPECT_NE(tail.find("^C"), std::string::npos) << tail;
  ExpectSameModes(run.Before(), run.Now());
}

// Keys as a terminal sends them reach the door as PC keys: cursor and
// function keys (ignored while typing a name), DEL as backspace, and a lone
// ESC at the score prompt.
TEST(Binary, LocalSessionWithTerminalKeys) {
  Node node;
  auto run = DoorProcess::OnPty({.dir = node.Dir(), .args = {"/L"}});
  ASSERT_TRUE(run.WaitFor("Enter your name")) << run.Output();
  run.Send("Ab\x1b[D\x1bOP\x1b[3~\x7f" "c\r");
  ASSERT_TRUE(run.ToAgeWarning()) << run.Output();
  run.Send("Y");
  ASSERT_TRUE(run.WaitFor("instructions")) << run.Output();
  run.Send("N");
  ASSERT_TRUE(run.WaitFor("Question #1 ")) << run.Output();
  run.Send(std::string(50, 'N'));
  ASSERT_TRUE(run.WaitFor("<ESC>")) << run.Output();
  run.Send("\x1b");
  Outcome o = run.LeaveFromExitScreen("\x03");
  ASSERT_TRUE(o.exited) << "signal " << o.signal;
  EXPECT_EQ(o.code, 255);
  // The last screen, printed as text after leaving full-screen mode, has
  // the name on the status bar.
  const std::size_t left = run.Output().rfind("\x1b[?1049l");
  ASSERT_NE(left, std::string::npos);
  const std::string last = run.Output().substr(left);
  EXPECT_NE(last.find("\n Ac "), std::string::npos) << last;
  EXPECT_NE(last.find("Press any key"), std::string::npos) << last;
  ExpectSameModes(run.Before(), run.Now());
}

// Alt with a letter, which the terminal sends as ESC and the letter, is
// the one extended key DOS gives (Alt+N: 0 and 49, read as "1"), not ESC
// and then N: at the age prompt it is ignored.
TEST(Binary, LocalAltWithALetterIsOneKey) {
  Node node;
  auto run = DoorProcess::OnPty({.dir = node.Dir(), .args = {"/L"}});
  ASSERT_TRUE(run.WaitFor("Enter your name")) << run.Output();
  run.Send("Sysop\r");
  ASSERT_TRUE(run.ToAgeWarning()) << run.Output();
  run.Send("\x1bn");
  run.Send("Y");
  ASSERT_TRUE(run.WaitFor("instructions")) << Visible(run.Output());
  run.Send("\x03");
  Outcome o = run.Finish();
  ASSERT_TRUE(o.exited) << "signal " << o.signal;
  EXPECT_EQ(o.code, 255);
}

// A UTF-8 terminal's characters are typed as their PC bytes; an overlong
// form (E0 83 A9 for e acute) is no character at all, as on the caller's
// UTF-8 link.
TEST(Binary, LocalUtf8KeysInTheirShortestFormOnly) {
  Node node;
  auto run = DoorProcess::OnPty({.dir = node.Dir(), .args = {"/L"}});
  ASSERT_TRUE(run.WaitFor("Enter your name")) << run.Output();
  run.Send("A\xE0\x83\xA9\xC3\xA9" "b\r");
  ASSERT_TRUE(run.ToAgeWarning()) << run.Output();
  run.Send("\x03");
  Outcome o = run.Finish();
  ASSERT_TRUE(o.exited) << "signal " << o.signal;
  EXPECT_EQ(o.code, 255);
  const std::size_t left = run.Output().rfind("\x1b[?1049l");
  ASSERT_NE(left, std::string::npos);
  const std::string last = run.Output().substr(left);
  EXPECT_NE(last.find("\n A\u00E9b "), std::string::npos) << last;
}

TEST(Binary, TermSignalEndsALocalRunAndRestoresTheTerminal) {
  Node node;
  auto run = DoorProcess::OnPty({.dir = node.Dir(), .args = {"/L"}});
  ASSERT_TRUE(run.WaitFor("Enter your name")) << run.Output();
  run.Signal(SIGTERM);
  Outcome o = run.Finish();
  ASSERT_TRUE(o.exited) << "signal " << o.signal;
  EXPECT_EQ(o.code, 255);
  ExpectSameModes(run.Before(), run.Now());
}

TEST(Binary, CrashRestoresTheTerminalAndDiesOfItsSignal) {
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
    Node node;
    auto run = DoorProcess::OnPty({.dir = node.Dir(), .args = {"/L"}});
    ASSERT_TRUE(run.WaitFor("Enter your name")) << sig << "\n" << run.Output();
    run.Signal(sig);
    Outcome o = run.Finish();
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer takes the fault over after the terminal is back, and
    // ends the program its own way.
    EXPECT_TRUE(o.signal == sig || (o.exited && o.code != 0)) << sig;
#else
    EXPECT_EQ(o.signal, sig);
#endif
    ExpectSameModes(run.Before(), run.Now());
    EXPECT_NE(run.Output().find("\x1b[?1049l"), std::string::npos) << sig << ": full-screen mode left";
  }
}

// Every other signal whose default action would end the door, sent to a
// local run at a terminal: the terminal's modes come back and full-screen
// mode is left first, and the door ends as the sysop expects of that
// signal: in good order as on SIGTERM (a CPU limit, a power failure), or by
// the signal itself as its default action would. SIGXFSZ is ignored: a
// write past the file-size limit fails instead.
TEST(Binary, EverySignalThatWouldEndTheDoorRestoresTheTerminalFirst) {
  enum class End { kOrderly, kDiesOfIt, kIgnored };
  const struct {
    const char* name;
    int sig;
    End end;
  } cases[] = {
      {"SIGQUIT", SIGQUIT, End::kDiesOfIt},     {"SIGUSR1", SIGUSR1, End::kDiesOfIt},
      {"SIGUSR2", SIGUSR2, End::kDiesOfIt},     {"SIGALRM", SIGALRM, End::kDiesOfIt},
      {"SIGVTALRM", SIGVTALRM, End::kDiesOfIt}, {"SIGPROF", SIGPROF, End::kDiesOfIt},
      {"SIGIO", SIGIO, End::kDiesOfIt},         {"SIGSYS", SIGSYS, End::kDiesOfIt},
      {"SIGTRAP", SIGTRAP, End::kDiesOfIt},     {"SIGSTKFLT", SIGSTKFLT, End::kDiesOfIt},
      {"SIGRTMIN", SIGRTMIN, End::kDiesOfIt},   {"SIGRTMAX", SIGRTMAX, End::kDiesOfIt},
      {"SIGXCPU", SIGXCPU, End::kOrderly},      {"SIGPWR", SIGPWR, End::kOrderly},
      {"SIGXFSZ", SIGXFSZ, End::kIgnored},
  };
  // Several of these dump core by default: none from this test.
  rlimit core{};
  getrlimit(RLIMIT_CORE, &core);
  const rlimit no_core{0, core.rlim_max};
  setrlimit(RLIMIT_CORE, &no_core);
  for (const auto& c : cases) {
    Node node;
    auto run = DoorProcess::OnPty({.dir = node.Dir(), .args = {"/L"}});
    ASSERT_TRUE(run.WaitFor("Enter your name")) << c.name << "\n" << run.Output();
    run.Signal(c.sig);
    if (c.end == End::kIgnored) {
      // The door plays on, and ends when asked.
      run.Send("Sysop\r");
      EXPECT_TRUE(run.ToAgeWarning()) << c.name << "\n" << Visible(run.Output());
      run.Send("\x03");
    }
    const Outcome o = run.Finish();
    if (c.end == End::kDiesOfIt) {
      EXPECT_FALSE(o.exited) << c.name << ": exit code " << o.code;
      EXPECT_EQ(o.signal, c.sig) << c.name;
    } else {
      ASSERT_TRUE(o.exited) << c.name << ": signal " << o.signal;
      EXPECT_EQ(o.code, 255) << c.name;  // as Ctrl-C or SIGTERM before a caller
    }
    ExpectSameModes(run.Before(), run.Now());
    EXPECT_NE(run.Output().find("\x1b[?1049l"), std::string::npos) << c.name << ": full-screen mode left";
  }
  setrlimit(RLIMIT_CORE, &core);
}

// Without a terminal, a local run takes its keys from stdin: scripts can
// drive it. Input that runs out ends the run as Ctrl-Break would.
TEST(Binary, ScriptedLocalRunReadsKeysFromStdin) {
  const struct {
    const char* name;
    const char* keys;
    int code;
    const char* last_screen;
  } cases[] = {
      {"keys to the end", "Sysop\rNx", 0, "Press any key"},
      {"input runs out", "Sysop\r", 255, "^C"},
  };
  for (const auto& c : cases) {
    Node node;
    auto run = DoorProcess::OnPipes({.dir = node.Dir(), .args = {"/L"}});
    run.Send(c.keys);
    run.HangUp();
    Outcome o = run.Finish();
    ASSERT_TRUE(o.exited) << c.name << ": signal " << o.signal;
    EXPECT_EQ(o.code, c.code) << c.name;
    EXPECT_EQ(run.Output(), "") << c.name;
    EXPECT_NE(run.Errors().find(c.last_screen), std::string::npos) << c.name << "\n" << run.Errors();
  }
}

// A run-time error is one line and the exit code: on stderr in a local
// run, in the log alone in a remote one (stderr may reach the caller).
TEST(Binary, RunTimeErrorIsOneLineAndTheExitCode) {
  // A question file whose reading fails: /proc/self/mem gives EIO at offset 0.
  const std::string report = "run-time error 100 (disk read error) reading a text file";
  for (const bool remote : {false, true}) {
    Node node;
    const std::string questions = node.Dir() + "/QUESTION.DAT";
    ASSERT_EQ(unlink(questions.c_str()), 0);
    ASSERT_EQ(symlink("/proc/self/mem", questions.c_str()), 0);
    auto run = DoorProcess::OnPipes(
        {.dir = node.Dir(), .args = {remote ? node.DropFileArg() : "/L"}, .env = {node.LogSetting()}});
    run.Send(remote ? "YN" : "Sysop\rYN");
    Outcome o = run.Finish();
    ASSERT_TRUE(o.exited) << "signal " << o.signal;
    EXPECT_EQ(o.code, 100);
    const std::string& err = run.Errors();
    if (remote) {
      EXPECT_EQ(err, "");
    } else {
      ASSERT_FALSE(err.empty());
      const std::string last = err.substr(err.rfind('\n', err.size() - 2) + 1);
      EXPECT_EQ(last, "quibbet: " + report + "\n") << err;
    }
    EXPECT_NE(node.Log().find("]: end: " + report + ", exit code 100\n"), std::string::npos) << node.Log();
  }
}

// Reports that cannot be written (a BBS that closed the door's stderr) are
// dropped: the call and the run-time error report end as usual.
TEST(Binary, ClosedStderrChangesNothing) {
  {
    Node node;
    auto run = DoorProcess::OnPipes({.dir = node.Dir(), .args = {node.DropFileArg()}, .no_stderr = true});
    ASSERT_TRUE(run.ToAgeWarning()) << run.Output();
    Outcome o = run.DeclineAndLeave();
    ASSERT_TRUE(o.exited) << "signal " << o.signal;
    EXPECT_EQ(o.code, 0);
  }
  {
    Node node;
    const std::string drop = node.Dir() + "/DOOR.SYS";
    ASSERT_EQ(unlink(drop.c_str()), 0);
    ASSERT_EQ(symlink("/proc/self/mem", drop.c_str()), 0);
    auto run = DoorProcess::OnPipes({.dir = node.Dir(), .args = {node.DropFileArg()}, .no_stderr = true});
    Outcome o = run.Finish();
    ASSERT_TRUE(o.exited) << "signal " << o.signal;
    EXPECT_EQ(o.code, 100);
  }
}

// A remote run writes nothing on stderr (a BBS may hand it to the caller);
// its start and end are in the log, and its last screen too when asked for.
TEST(Binary, RemoteRunOverPipes) {
  for (const bool log_screen : {false, true}) {
    Node node;
    std::vector<std::string> env = {node.LogSetting()};
    if (log_screen) env.push_back("QUIBBET_LOG_SCREEN=1");
    auto run = DoorProcess::OnPipes({.dir = node.Dir(), .args = {node.DropFileArg()}, .env = env});
    ASSERT_TRUE(run.ToAgeWarning()) << run.Output();
    Outcome o = run.DeclineAndLeave();
    ASSERT_TRUE(o.exited) << "signal " << o.signal;
    EXPECT_EQ(o.code, 0);
    EXPECT_NE(run.Output().find("YOU MUST BE 18 OR OLDER"), std::string::npos);
    EXPECT_EQ(run.Output().find("\x1b[?1049h"), std::string::npos) << "no full-screen mode on the caller's link";
    EXPECT_EQ(run.Errors(), "");
    const std::string log = node.Log();
    EXPECT_NE(log.find("]: start: node 1, caller \"Jane Caller\", emulation ANSI, link COM1 at 38400 baud, "
                       "Quibbet stdio link\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("]: end: the door finished, exit code 0\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("]: screen:                        \u2591\u2592\u2593 Press any key") != std::string::npos,
              log_screen)
        << log;
  }
}

// A caller's name is CP437 in the drop file, as on the screen; the log, a
// Linux text file, has it in UTF-8.
TEST(Binary, LogHasTheCallersNameInUtf8) {
  Node node;
  node.UseDropFile("DOOR.SYS", DoorSysFile({.name = "J\x81rgen M\x94ller \xE1"}));
  auto run = DoorProcess::OnPipes({.dir = node.Dir(), .args = {node.DropFileArg()}, .env = {node.LogSetting()}});
  ASSERT_TRUE(run.ToAgeWarning()) << run.Output();
  Outcome o = run.DeclineAndLeave();
  ASSERT_TRUE(o.exited) << "signal " << o.signal;
  const std::string log = node.Log();
  EXPECT_NE(log.find("]: start: node 1, caller \"J\u00fcrgen M\u00f6ller \u00df\", emulation ANSI"), std::string::npos)
      << log;
}

TEST(Binary, CallerGoneEndsTheRunThroughLostCarrier) {
  struct Case {
    const char* name;
    void (*hang_up)(DoorProcess&);
  };
  const Case cases[] = {
      {"input closed", [](DoorProcess& r) { r.HangUp(); }},
      {"output reader gone",
       [](DoorProcess& r) {
         r.StopReading();
         r.Send("Y");  // the next screen meets the closed pipe
       }},
      {"SIGHUP", [](DoorProcess& r) { r.Signal(SIGHUP); }},
      {"SIGTERM", [](DoorProcess& r) { r.Signal(SIGTERM); }},
  };
  for (const auto& c : cases) {
    Node node;
    auto run = DoorProcess::OnPipes({.dir = node.Dir(), .args = {node.DropFileArg()}, .env = {node.LogSetting()}});
    ASSERT_TRUE(run.ToAgeWarning()) << c.name << "\n" << run.Output();
    c.hang_up(run);
    Outcome o = run.Finish();
    ASSERT_TRUE(o.exited) << c.name << ": signal " << o.signal;
    EXPECT_EQ(o.code, 0) << c.name;
    EXPECT_EQ(run.Errors(), "") << c.name;
    EXPECT_NE(node.Log().find("]: end: carrier lost, exit code 0\n"), std::string::npos) << c.name << "\n" << node.Log();
  }
}

// A caller who takes no output blocks the door's writes; the BBS stopping
// the node must still get an orderly end at once, not after the write bound.
TEST(Binary, TermSignalEndsARunStuckOnACallerWhoDoesNotRead) {
  Node node;
  auto run = DoorProcess::OnPipes({.dir = node.Dir(), .args = {node.DropFileArg()}, .env = {node.LogSetting()}},
                                  {.stuck_caller = true});
  ASSERT_TRUE(run.WaitUntilAsleep(true));
  run.Signal(SIGTERM);
  Outcome o = run.Finish();
  ASSERT_TRUE(o.exited) << "signal " << o.signal;
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(run.Errors(), "");
  EXPECT_NE(node.Log().find("]: termination signal (SIGTERM): the run ends\n"), std::string::npos) << node.Log();
  EXPECT_NE(node.Log().find("]: end: carrier lost, exit code 0\n"), std::string::npos) << node.Log();
}

TEST(Binary, RemoteRunOnAPtyKeepsTheCallersTerminal) {
  Node node;
  auto run = DoorProcess::OnPty({.dir = node.Dir(), .args = {node.DropFileArg()}});
  ASSERT_TRUE(run.ToAgeWarning()) << run.Output();
  Outcome o = run.DeclineAndLeave();
  ASSERT_TRUE(o.exited) << "signal " << o.signal;
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(run.Output().find("\x1b[?1049h"), std::string::npos) << "the local screen stays off the caller's terminal";
  ExpectSameModes(run.Before(), run.Now());
}

// A call that started: N at the age warning, then a key at the exit
// screen. what_else is shown should the call not start.
void LeaveAtTheAgeWarning(DoorProcess& run, const std::string& what_else = "") {
  ASSERT_TRUE(run.ToAgeWarning()) << run.Output() << run.Errors() << what_else;
  run.Send("N");
  ASSERT_TRUE(run.WaitFor("Press any key")) << run.Output();
  run.Send("x");
}

// Drop files as BBSes name them: DORINFO<x>.DEF for the node, and a
// directory that holds the drop file, start the call; a name the door does
// not read (Synchronet's XTRN.DAT) gets the drop-file warning for the
// sysop instead of a call that starts with no time and ends at once.
TEST(Binary, DropFileNamesAsBbsesHandThemOver) {
  struct Case {
    const char* name;
    const char* file;  // written in the node directory, DOOR.SYS taken away
    std::string content;
    const char* arg;  // after the node directory
    bool plays;
  };
  const Case cases[] = {
      {"DORINFO2.DEF", "DORINFO2.DEF", DorinfoFile(), "/DORINFO2.DEF", true},
      {"the directory", "door.sys", DoorSysFile(), "", true},
      {"the directory, with a slash", "dorinfo1.def", DorinfoFile({}, "\n"), "/", true},
      {"XTRN.DAT", "XTRN.DAT", "31\r\n", "/XTRN.DAT", false},
      {"XTRN.DAT in a folder with a UTF-8 name", "XTRN.DAT", "31\r\n", "/j\xC3\xBCrgen/XTRN.DAT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node;
    const std::string dir = node.Dir();
    ASSERT_EQ(unlink((dir + "/DOOR.SYS").c_str()), 0);
    std::ofstream(dir + "/" + c.file, std::ios::binary) << c.content;
    const std::string log = dir + "/door.log";
    auto run = DoorProcess::OnPipes({.dir = dir, .args = {"/D" + dir + c.arg}, .env = {"QUIBBET_LOG=" + log}});
    if (c.plays) {
      ASSERT_NO_FATAL_FAILURE(LeaveAtTheAgeWarning(run));
    }
    Outcome o = run.Finish();
    ASSERT_TRUE(o.exited) << "signal " << o.signal;
    EXPECT_EQ(o.code, 0);
    if (c.plays) continue;
    // The sysop reads why in the door's log.
    std::ifstream in(log);
    const std::string logged{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The path as typed: its UTF-8 is not taken for the door's CP437.
    EXPECT_NE(logged.find("drop file \"" + dir + c.arg + "\": not one the door reads"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("Daily time limit"), std::string::npos) << logged;
    EXPECT_EQ(run.Errors().find("Daily time limit"), std::string::npos) << run.Errors();
    EXPECT_EQ(run.Output(), "") << "nothing on the caller's line";
  }
}

// The /D path as the BBS typed it: its exact spelling is found first, also
// beside a folder of the same name in another case (/bbs and /BBS), and
// one that is not there is named in the log as typed.
TEST(Binary, DropFilePathsAreLookedUpAsTyped) {
  struct Case {
    const char* name;
    std::vector<std::string> dirs;  // made in the node directory
    const char* file;               // DOOR.SYS written there
    const char* arg;                // after the node directory
    const char* logged;             // when the call does not start: the line after the path
  };
  const Case cases[] = {
      {"/bbs beside /BBS", {"bbs/node1", "BBS"}, "bbs/node1/DOOR.SYS", "/bbs/node1/DOOR.SYS", nullptr},
      {"the folder, /bbs beside /BBS", {"bbs/node1", "BBS"}, "bbs/node1/DOOR.SYS", "/bbs/node1", nullptr},
      {"/BBS beside /bbs", {"BBS/NODE1", "bbs"}, "BBS/NODE1/DOOR.SYS", "/BBS/NODE1/DOOR.SYS", nullptr},
      {"another case, no exact one", {"bbs/node1"}, "bbs/node1/door.sys", "/BBS/Node1/DOOR.SYS", nullptr},
      {"no such file", {"bbs/node1"}, "bbs/node1/XTRN.DAT", "/bbs/node1/DOOR.SYS", ": no such file"},
      {"no such folder", {"bbs"}, "bbs/XTRN.DAT", "/bbs/node1/", ": no such folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node;
    const std::string dir = node.Dir();
    for (const std::string& d : c.dirs) {
      std::string path = dir;
      for (std::size_t from = 0; from != std::string::npos;) {
        const std::size_t to = d.find('/', from);
        path += "/" + d.substr(from, to == std::string::npos ? to : to - from);
        mkdir(path.c_str(), 0755);
        from = to == std::string::npos ? to : to + 1;
      }
    }
    ASSERT_EQ(rename((dir + "/DOOR.SYS").c_str(), (dir + "/" + c.file).c_str()), 0) << c.file;
    auto run = DoorProcess::OnPipes({.dir = dir, .args = {"/D" + dir + c.arg}, .env = {node.LogSetting()}});
    if (c.logged == nullptr) {
      ASSERT_NO_FATAL_FAILURE(LeaveAtTheAgeWarning(run, node.Log()));
    }
    Outcome o = run.Finish();
    ASSERT_TRUE(o.exited) << "signal " << o.signal;
    EXPECT_EQ(o.code, 0);
    if (c.logged == nullptr) continue;
    const std::string log = node.Log();
    EXPECT_NE(log.find("drop file \"" + dir + c.arg + "\"" + c.logged + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("end: driver warning: drop file not found, exit code 0"), std::string::npos) << log;
    EXPECT_EQ(run.Output(), "") << "nothing on the caller's line";
  }
}

// Wildcards in /D that a backtracking matcher tries in every way (runs of
// * and ? before a letter no name has, in a folder with a long name): the
// door gives its usual answer, the drop-file warning, and ends. Stuck in
// the matcher it would never start, and the wait's bound fails the test.
TEST(Binary, DropFileWildcardsThatBacktrackEnd) {
  const std::string stars(40, '*');
  const std::string args[] = {
      "./**********Z",
      "./" + stars + "Z",
      "**?*?" + stars + "?" + stars + "Z",  // as the command-line fuzzer found it
  };
  for (const std::string& arg : args) {
    SCOPED_TRACE(arg);
    Node node;
    node.Write("DOOR.SYS.as-the-bbs-wrote-it-for-this-node-before-the-call-began.bak", "");
    auto run = DoorProcess::OnPipes({.dir = node.Dir(), .args = {"/D" + arg}, .env = {node.LogSetting()}});
    Outcome o = run.Finish();
    ASSERT_TRUE(o.exited) << "signal " << o.signal;
    EXPECT_EQ(o.code, 0);
    EXPECT_NE(node.Log().find("drop file \"" + arg + "\": not one the door reads"), std::string::npos) << node.Log();
    EXPECT_EQ(run.Output(), "") << "nothing on the caller's line";
  }
}

// The door's clock under libfaketime, which sets the system clock to a
// chosen moment and lets it run: summer time starting and ending in
// Europe/Berlin, and the midnight that ends 29 February. A call with 65
// seconds left must get its one-minute warning about five seconds in: the
// change must neither end it as idle (3,601 seconds at once) nor give it an
// hour or a day back.
// libfaketime's library, or "" when it is not installed.
std::string FakeTimeLibrary() {
  glob_t found{};
  const bool have = glob("/usr/lib/*/faketime/libfaketime.so.1", 0, nullptr, &found) == 0;
  std::string path = have ? found.gl_pathv[0] : "";
  globfree(&found);
  return path;
}

// Why libfaketime cannot run this build's waits faster, or "" when it can.
// Built with _FORTIFY_SOURCE (Debian's package build), the door's poll is
// glibc's __poll_chk, which libfaketime does not speed up.
std::string WhyNoFasterClock(const std::string& faketime) {
  if (faketime.empty()) return "libfaketime is not installed";
  std::ifstream binary(QUIBBET_BINARY, std::ios::binary);
  if (std::string(std::istreambuf_iterator<char>(binary), {}).find("__poll_chk") != std::string::npos)
    return "libfaketime cannot speed up the fortified poll (__poll_chk) of this build";
  return "";
}

// The environment that runs the door under libfaketime: the system clock
// as FAKETIME (or the file) says; as on a real machine, where a clock step
// leaves the monotonic clock alone.
std::vector<std::string> FakeTimeEnv(const std::string& library, const std::string& tz, const std::string& fake) {
  return {"TZ=" + tz, "LD_PRELOAD=" + library, fake, "FAKETIME_DONT_FAKE_MONOTONIC=1",
          "ASAN_OPTIONS=verify_asan_link_order=0"};
}

// With 65 seconds left, the one-minute warning comes about five seconds
// in; the call then ends at the age warning as usual.
void ExpectMinuteWarningThenLeave(DoorProcess& run) {
  EXPECT_TRUE(run.WaitFor("You have less then 1 minute left online!")) << Visible(run.Output());
  EXPECT_EQ(run.Output().find("inactivity timeout"), std::string::npos) << Visible(run.Output());
  Outcome o = run.DeclineAndLeave();
  ASSERT_TRUE(o.exited) << "signal " << o.signal;
  EXPECT_EQ(o.code, 0);
}

TEST(Binary, ClockCountsRealTimeAcrossSummerTimeAndLeapDay) {
  const std::string faketime = FakeTimeLibrary();
  if (faketime.empty()) GTEST_SKIP() << "libfaketime is not installed";
  struct Case {
    const char* name;
    const char* tz;
    tm utc;  // three seconds before the change, in UTC
  };
  const Case cases[] = {
      {"summer time starts", "Europe/Berlin", {57, 59, 0, 29, 2, 126, 0, 0, 0, 0, nullptr}},  // 01:59:57 CET
      {"summer time ends", "Europe/Berlin", {57, 59, 0, 25, 9, 126, 0, 0, 0, 0, nullptr}},    // 02:59:57 CEST
      {"29 February ends", "UTC", {57, 59, 23, 29, 1, 128, 0, 0, 0, 0, nullptr}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node;
    DoorSysValues values;
    values.seconds = "65";
    std::ofstream(node.Dir() + "/DOOR.SYS", std::ios::binary) << DoorSysFile(values);
    tm utc = c.utc;
    // An offset from now, signed: "+N" or "-N" seconds.
    const long long offset = static_cast<long long>(timegm(&utc)) - static_cast<long long>(time(nullptr));
    const std::string fake = (offset >= 0 ? "+" : "") + std::to_string(offset);
    auto run = DoorProcess::OnPipes(
        {.dir = node.Dir(), .args = {node.DropFileArg()}, .env = FakeTimeEnv(faketime, c.tz, "FAKETIME=" + fake)});
    ASSERT_TRUE(run.ToAgeWarning()) << run.Output() << run.Errors();
    ExpectMinuteWarningThenLeave(run);
  }
}

// The system clock stepped during a call (NTP, or the sysop): the time
// left and the idle time do not move with it.
TEST(Binary, ClockStepDuringACallMovesNoCounter) {
  const std::string faketime = FakeTimeLibrary();
  if (faketime.empty()) GTEST_SKIP() << "libfaketime is not installed";
  for (const char* step : {"+3600", "-3600"}) {
    SCOPED_TRACE(step);
    Node node;
    DoorSysValues values;
    values.seconds = "65";
    std::ofstream(node.Dir() + "/DOOR.SYS", std::ios::binary) << DoorSysFile(values);
    const std::string clock = node.Dir() + "/clock";
    std::ofstream(clock) << "+0\n";
    std::vector<std::string> env = FakeTimeEnv(faketime, "UTC", "FAKETIME_TIMESTAMP_FILE=" + clock);
    env.push_back("FAKETIME_NO_CACHE=1");  // the file is read at every clock reading
    auto run = DoorProcess::OnPipes({.dir = node.Dir(), .args = {node.DropFileArg()}, .env = env});
    ASSERT_TRUE(run.ToAgeWarning()) << run.Output() << run.Errors();
    std::ofstream(clock + ".new") << step << "\n";
    ASSERT_EQ(rename((clock + ".new").c_str(), clock.c_str()), 0);
    ExpectMinuteWarningThenLeave(run);
  }
}

// An idle remote call on a BBS node's pty with no local screen anywhere:
// the door sleeps until the inactivity warning is due instead of waking
// each second for figures nobody sees, and the warning and the timeout
// still come. libfaketime runs every clock and wait ten times as fast, so
// the three idle minutes pass in eighteen seconds; the wake-ups are counted
// as the kernel's context switches over the two idle minutes before the
// warning (a door waking each second makes 120 or more).
TEST(Binary, IdleRemoteCallNobodyWatchesSleepsUntilItsWarningAndTimeout) {
  const std::string faketime = FakeTimeLibrary();
  if (const std::string why = WhyNoFasterClock(faketime); !why.empty()) GTEST_SKIP() << why;
  Node node;
  auto run = DoorProcess::OnPty({.dir = node.Dir(),
                                 .args = {node.DropFileArg()},
                                 .env = {"LD_PRELOAD=" + faketime, "FAKETIME=+0 x10",
                                         "ASAN_OPTIONS=verify_asan_link_order=0", node.LogSetting()}});
  ASSERT_TRUE(run.ToAgeWarning()) << run.Shown();
  const long switches_before =
      ProcStatus(run.Pid(), "voluntary_ctxt_switches") + ProcStatus(run.Pid(), "nonvoluntary_ctxt_switches");
  // Generous: up to four of the usual waits for each event.
  const auto wait_long = [&run](const std::string& text) {
    for (int round = 0; round < 4; ++round)
      if (run.WaitFor(text)) return true;
    return false;
  };
  ASSERT_TRUE(wait_long("\x07\x07")) << run.Shown();
  const long switches_after =
      ProcStatus(run.Pid(), "voluntary_ctxt_switches") + ProcStatus(run.Pid(), "nonvoluntary_ctxt_switches");
  EXPECT_EQ(run.Shown().find("Keyboard inactivity timeout"), std::string::npos) << "the warning comes first";
  EXPECT_LE(switches_after - switches_before, 12) << "wake-ups over two idle minutes";
  ASSERT_TRUE(wait_long("* Keyboard inactivity timeout!")) << run.Shown();
  Outcome o = run.Finish();
  ASSERT_TRUE(o.exited) << "signal " << o.signal;
  EXPECT_EQ(o.code, 0);
  EXPECT_NE(node.Log().find("end: keyboard inactivity timeout"), std::string::npos) << node.Log();
}

// An unwatched remote call sleeps until its next event, and must wake in
// that very second: the caller's bytes after the age prompt pin it. With 5
// seconds left the warning comes at once and the call ends at 00:00:00,
// not -00:00:01; the clock runs as it is there, since a sped-up wait may
// end a few milliseconds early and so hide a wake-up a second late. With 179 the one-minute warning, at 119
// idle seconds, comes before the inactivity beeps at 120, not with them,
// and the time runs out at 179, a second before the inactivity timeout;
// libfaketime runs those three minutes five times as fast. Both calls run
// side by side.
TEST(Binary, UnwatchedRemoteCallWarnsAndEndsOnTheSecond) {
  const std::string faketime = FakeTimeLibrary();
  if (const std::string why = WhyNoFasterClock(faketime); !why.empty()) GTEST_SKIP() << why;
  const std::string prompt = "to exit.\r\n";
  const std::string warning = "\a\a\x1b[1;31;40m\r\n* You have less then 1 minute left online!\r\n\x1b[1;37;40m";
  const std::string time_up = "\x1b[1;31;40m00:00:00\r\n\r\n* Daily time limit has been exceeded!\r\n";
  struct Case {
    const char* name;
    int seconds_left;
    bool faster;
    std::string after_prompt;
  };
  const Case cases[] = {
      {"5 seconds left", 5, false, warning + time_up},
      {"179 seconds left, five times as fast", 179, true, warning + "\a\a\a" + time_up},
  };
  std::vector<std::unique_ptr<Node>> nodes;
  std::vector<std::unique_ptr<DoorProcess>> runs;
  for (const Case& c : cases) {
    nodes.push_back(std::make_unique<Node>("Have you ever tested question 1?", c.seconds_left));
    std::vector<std::string> env = {nodes.back()->LogSetting()};
    if (c.faster)
      env.insert(env.end(), {"LD_PRELOAD=" + faketime, "FAKETIME=+0 x5", "ASAN_OPTIONS=verify_asan_link_order=0"});
    runs.push_back(DoorProcess::New(
        Stdio::kPty, {.dir = nodes.back()->Dir(), .args = {nodes.back()->DropFileArg()}, .env = env}));
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    DoorProcess& run = *runs[i];
    // Up to 36 s of the door's 180 at its speed; generous all the same.
    for (int round = 0; round < 8 && !run.WaitFor("exceeded!\r\n"); ++round) {
    }
    const Outcome o = run.Finish();
    ASSERT_TRUE(o.exited) << "signal " << o.signal;
    EXPECT_EQ(o.code, 0);
    const std::size_t at = run.Output().find(prompt);
    ASSERT_NE(at, std::string::npos) << run.Output();
    EXPECT_EQ(run.Output().substr(at + prompt.size()), cases[i].after_prompt);
    EXPECT_NE(nodes[i]->Log().find("]: end: time limit exceeded, exit code 0\n"), std::string::npos) << nodes[i]->Log();
  }
}

// What an idle remote call holds of its own: a few pages of the emulated
// PC's memory, the heap and stack it uses, the libraries' relocated data;
// no curses (a local screen's takes some 170 KiB more). Counted as the
// kernel's anonymous pages, which no other process shares and which do not
// depend on the page cache: the resident set also counts shared library
// pages, which come and go with what the machine has cached, and the
// private dirty figure counts the program's own pages while a fresh build
// of it has not been written back to disk.
TEST(Binary, IdleRemoteCallOwnsLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own memory is far larger";
#endif
  Node node;
  auto run = DoorProcess::OnPty({.dir = node.Dir(), .args = {node.DropFileArg()}});
  ASSERT_TRUE(run.ToAgeWarning()) << run.Shown();
  ASSERT_TRUE(run.WaitUntilAsleep());  // the prompt is out: the door waits
  const long own_kib = ProcFigure(run.Pid(), "smaps_rollup", "Anonymous");
  ASSERT_GT(own_kib, 0);
  EXPECT_LE(own_kib, 384);
  Outcome o = run.DeclineAndLeave();
  ASSERT_TRUE(o.exited) << "signal " << o.signal;
  EXPECT_EQ(o.code, 0);
}

}  // namespace

namespace {

// A log that cannot be written is skipped: the call plays to its end as
// usual and nothing goes to stderr instead.
TEST(Binary, UnwritableLogNeverStopsTheCall) {
  Node node;
  const std::string fifo = node.Dir() + "/fifo";  // nobody ever reads it
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"missing directory", "/nonexistent-quibbet-dir/door.log"},
      {"a directory", node.Dir()},
      {"a FIFO nobody reads", fifo},
      {"a full device", "/dev/full"},
  };
  for (const auto& c : cases) {
    auto run =
        DoorProcess::OnPipes({.dir = node.Dir(), .args = {node.DropFileArg()}, .env = {"QUIBBET_LOG=" + c.path}});
    ASSERT_TRUE(run.ToAgeWarning()) << c.name << "\n" << run.Output();
    Outcome o = run.DeclineAndLeave();
    ASSERT_TRUE(o.exited) << c.name << ": signal " << o.signal;
    EXPECT_EQ(o.code, 0) << c.name;
    EXPECT_EQ(run.Errors(), "") << c.name;
  }
}

}  // namespace

namespace {

// Started by a BBS on the caller's pty (stdin, stdout and stderr), the
// door's terminal is the caller's line from the start: a refused command
// line or a missing drop file sends the caller nothing at all, neither
// the local screen's control codes nor its text.
TEST(Binary, CallersPtyNeverCarriesTheLocalScreen) {
  Node node;
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"bad command line", {node.DropFileArg(), "/X"}},
      {"/? after the drop file", {node.DropFileArg(), "/?"}},
      {"missing drop file", {"/D" + node.Dir() + "/NOWHERE/DOOR.SYS"}},
  };
  for (const auto& c : cases) {
    auto run = DoorProcess::OnPty({.dir = node.Dir(), .args = c.args});
    Outcome o = run.Finish();
    ASSERT_TRUE(o.exited) << c.name << ": signal " << o.signal;
    EXPECT_EQ(o.code, 0) << c.name;
    EXPECT_EQ(run.Output(), "") << c.name;
    ExpectSameModes(run.Before(), run.Now());
  }
}

// A local run at a terminal whose type cannot show a screen (TERM unset,
// empty, dumb, unknown here): the screen is drawn for a plain vt100, with
// one line on stderr saying so, instead of the sysop playing blind.
TEST(Binary, LocalRunWithoutAUsableTermDrawsForAPlainVt100) {
  const struct {
    const char* name;
    const char* term;  // "TERM" alone leaves it out of the environment
    const char* why;
  } cases[] = {
      {"unset", "TERM", "TERM is not set"},
      {"empty", "TERM=", "TERM is not set"},
      {"dumb", "TERM=dumb", "TERM=dumb cannot place the cursor"},
      {"unknown", "TERM=no-such-terminal", "TERM=no-such-terminal is not in the terminal database"},
  };
  for (const auto& c : cases) {
    Node node;
    auto run = DoorProcess::OnPty({.dir = node.Dir(), .args = {"/L"}, .env = {c.term}});
    ASSERT_TRUE(run.WaitFor("Enter your name")) << c.name << "\n" << run.Output();
    run.Send("Sysop\r");
    ASSERT_TRUE(run.ToAgeWarning()) << c.name << "\n" << Visible(run.Output());
    run.Send("\x03");
    const Outcome o = run.Finish();
    ASSERT_TRUE(o.exited) << c.name << ": signal " << o.signal;
    EXPECT_EQ(o.code, 255) << c.name;
    const std::string line =
        std::string("quibbet: ") + c.why + "; the local screen is drawn for a plain vt100 terminal\n";
    const std::size_t at = run.Output().find(line);
    EXPECT_NE(at, std::string::npos) << c.name << "\n" << run.Output();
    EXPECT_EQ(run.Output().find(line, at + 1), std::string::npos) << c.name << ": said once";
    ExpectSameModes(run.Before(), run.Now());
  }
}

// A remote run with such a TERM stays headless: a telnet caller plays, and
// the terminal the door was started on gets nothing at all.
TEST(Binary, RemoteRunWithoutAUsableTermStaysHeadless) {
  Node node;
  auto run = DoorProcess::OnPty(
      {.dir = node.Dir(), .args = {node.DropFileArg()}, .env = {"TERM=dumb"}, .telnet = Telnet::kListening});
  const int caller = door_testing::ConnectWhenListening(run.Port());
  ASSERT_GE(caller, 0);
  std::string wire;
  ASSERT_TRUE(door_testing::ReadUntilShown(caller, wire, "Press Y to continue", true)) << wire;
  close(caller);  // the caller hangs up
  const Outcome o = run.Finish();
  ASSERT_TRUE(o.exited) << "signal " << o.signal;
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(run.Output(), "");
  ExpectSameModes(run.Before(), run.Now());
}

// The BBS hangs up on a caller on its stdio: SIGHUP when the caller's pty
// goes, the pipes or socket closed otherwise. The call ends as on a lost
// carrier, never as a Ctrl-Break, with the pty's modes back.
void ExpectLostCarrierWhenTheBbsHangsUp(DoorProcess& run, Stdio stdio, const Node& node, const std::string& name) {
  if (stdio == Stdio::kPty) {
    run.Signal(SIGHUP);
  } else {
    run.HangUp();
  }
  const Outcome o = run.Finish();
  ASSERT_TRUE(o.exited) << name << ": signal " << o.signal;
  EXPECT_EQ(o.code, 0) << name << "\n" << node.Log();
  EXPECT_NE(node.Log().find("end: carrier lost, exit code 0"), std::string::npos) << name << "\n" << node.Log();
  EXPECT_EQ(node.Log().find("Ctrl-Break"), std::string::npos) << name << "\n" << node.Log();
  if (stdio == Stdio::kPty) ExpectSameModes(run.Before(), run.Now());
}

// A drop file that says the call is local (what Synchronet's "Standard"
// I/O and WWIV write for a door on stdio) on a stdio the BBS handed over:
// stdio is still the caller's line. The call plays there in the drop
// file's emulation, without the local screen's codes or status bar; the
// caller's Ctrl-C is a key like any other, and a hang-up is a lost carrier.
TEST(Binary, LocalCallFromADropFilePlaysOnTheCallersLine) {
  const auto door32 = [](const char* handle, const char* emulation) {
    Door32Values v;
    v.comm_type = "0";
    v.handle = handle;
    v.emulation = emulation;
    return Door32File(v);
  };
  DoorSysValues doorsys;
  doorsys.port = "COM0:";
  doorsys.baud = "0";
  doorsys.name = "Sysop Here";
  const struct {
    const char* name;
    Stdio stdio;
    const char* file;
    std::string contents;
    const char* expected;    // a code of the emulation
    const char* unexpected;  // a byte the emulation never sends
  } cases[] = {
      {"DOOR.SYS COM0:, ANSI, on a pty", Stdio::kPty, "DOOR.SYS", DoorSysFile(doorsys), "\x1b[", "\x16"},
      {"DOOR32.SYS comm type 0, handle -1, ASCII, on a pty", Stdio::kPty, "DOOR32.SYS", door32("-1", "0"), "\x0c",
       "\x1b"},
      {"DOOR32.SYS comm type 0, AVATAR, on pipes", Stdio::kPipes, "DOOR32.SYS", door32("0", "2"), "\x16", "\x1b"},
  };
  for (const auto& c : cases) {
    Node node;
    node.Write(c.file, c.contents);
    auto run = DoorProcess::On(
        c.stdio, {.dir = node.Dir(), .args = {"/D" + node.Dir() + "/" + c.file}, .env = {node.LogSetting()}});
    ASSERT_TRUE(run.WaitFor("OLDER")) << c.name << "\n" << run.Output() << node.Log();
    run.Send("\x03Y");
    ASSERT_TRUE(run.WaitFor("instructions")) << c.name << ": Ctrl-C ended the call\n" << node.Log();
    const std::string shown = run.Output();
    EXPECT_NE(shown.find(c.expected), std::string::npos) << c.name;
    EXPECT_EQ(shown.find(c.unexpected), std::string::npos) << c.name;
    EXPECT_EQ(shown.find("\x1b[?1049h"), std::string::npos) << c.name << ": the local screen's codes";
    EXPECT_EQ(shown.find("Time left"), std::string::npos) << c.name << ": the status bar";
    ExpectLostCarrierWhenTheBbsHangsUp(run, c.stdio, node, c.name);
  }
}

}  // namespace

namespace {

// Standard descriptors the BBS closed are held by /dev/null before anything
// opens a file, so nothing takes their place; a closed stdin is input that
// ended: exit 255 in a local run, carrier lost for a stdio caller.
TEST(Binary, ClosedStandardDescriptorsAreHeldAndStdinReadsAsEnded) {
  struct Case {
    const char* name;
    bool remote;
    std::vector<int> closed;
    int code;
    const char* logged;
  };
  const Case cases[] = {
      {"local, stdin closed", false, {0}, 255, "]: end: Ctrl-Break at the local keyboard, exit code 255\n"},
      {"local, all three closed", false, {0, 1, 2}, 255, "]: end: Ctrl-Break at the local keyboard, exit code 255\n"},
      {"remote, stdin closed", true, {0}, 0, "]: end: carrier lost, exit code 0\n"},
      {"remote, stdin and stdout closed", true, {0, 1}, 0, "]: end: carrier lost, exit code 0\n"},
      {"remote, all three closed", true, {0, 1, 2}, 0, "]: end: carrier lost, exit code 0\n"},
  };
  for (const Case& c : cases) {
    Node node;
    auto run = DoorProcess::OnPipes({.dir = node.Dir(),
                                     .args = {c.remote ? node.DropFileArg() : "/L"},
                                     .env = {node.LogSetting()},
                                     .closed = c.closed});
    Outcome o = run.Finish();
    ASSERT_TRUE(o.exited) << c.name << ": signal " << o.signal << " (or still running)";
    EXPECT_EQ(o.code, c.code) << c.name;
    EXPECT_NE(node.Log().find(c.logged), std::string::npos) << c.name << "\n" << node.Log();
  }
}

}  // namespace

namespace {

// Memory that runs out ends the door with one line and exit code 203 (the
// run-time error "heap overflow"), never an abort with a core. Address-space
// limits from where the program cannot even be loaded up to where it runs:
// each one ends one of those ways.
TEST(Binary, OutOfMemoryIsOneLineAndAnExitCode) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs far more address space";
#endif
  Node node;
  int out_of_memory = 0;
  for (rlim_t kb = 2 * 1024; kb <= 12 * 1024; kb += 128) {
    for (const bool remote : {false, true}) {
      const std::string at = std::to_string(kb) + " KB, " + (remote ? "remote" : "local");
      std::remove(node.LogPath().c_str());
      auto run = DoorProcess::OnPipes({.dir = node.Dir(),
                                       .args = {remote ? node.DropFileArg() : "/L"},
                                       .env = {node.LogSetting()},
                                       .limits = {{RLIMIT_AS, kb * 1024}, {RLIMIT_CORE, 0}}});
      run.HangUp();  // the run ends at once where it starts at all
      Outcome o = run.Finish();
      ASSERT_TRUE(o.exited) << at << ": signal " << o.signal;
      if (o.code == 127) continue;  // the loader could not map the program
      if (o.code != 203) {  // the documented exit code of running out of memory
        EXPECT_EQ(o.code, remote ? 0 : 255) << at << "\n" << run.Errors();
        continue;
      }
      ++out_of_memory;
      EXPECT_EQ(node.Log().substr(node.Log().find("]: ") + 3),
                "end: run-time error 203 (heap overflow): out of memory, exit code 203\n")
          << at;
      EXPECT_EQ(run.Errors(), remote ? "" : "quibbet: run-time error 203 (heap overflow): out of memory\n") << at;
    }
  }
  EXPECT_GT(out_of_memory, 0) << "no limit ran out of memory: the range no longer covers the start-up";
}

// Between the limit where the program cannot be loaded and the one where
// main has taken over out-of-memory, there is no limit that aborts the door:
// nothing built before main allocates. Steps fine enough to land in a gap of
// a few pages.
TEST(Binary, NoAddressSpaceLimitAbortsTheStartUp) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs far more address space";
#endif
  Node node;
  bool loaded = false;
  for (rlim_t kb = 3 * 1024; kb <= 9 * 1024; kb += 16) {
    for (const bool remote : {false, true}) {
      const std::string at = std::to_string(kb) + " KB, " + (remote ? "remote" : "local");
      auto run = DoorProcess::OnPipes({.dir = node.Dir(),
                                       .args = {remote ? node.DropFileArg() : "/L"},
                                       .env = {node.LogSetting()},
                                       .limits = {{RLIMIT_AS, kb * 1024}, {RLIMIT_CORE, 0}}});
      run.HangUp();
      Outcome o = run.Finish();
      ASSERT_TRUE(o.exited) << at << ": signal " << o.signal << "\n" << run.Errors();
      loaded = loaded || o.code != 127;
    }
  }
  EXPECT_TRUE(loaded) << "the program never loaded: the range no longer covers the start-up";
}

}  // namespace

namespace {

// A command line of 16,000 parameters is split once, not once for each
// parameter: under a CPU-time limit of one second the door still gets
// through all of them to the usage screen for the last one.
TEST(Binary, SixteenThousandParametersReachTheUsageScreen) {
  Node node;
  std::vector<std::string> args(16000, "/N1-node-number-");
  args.back() = "X";  // not a switch: the usage screen
  auto run =
      DoorProcess::OnPipes({.dir = node.Dir(), .args = args, .env = {node.LogSetting()}, .limits = {{RLIMIT_CPU, 1}}});
  run.HangUp();
  Outcome o = run.Finish();
  ASSERT_TRUE(o.exited) << "signal " << o.signal << " (SIGXCPU is " << SIGXCPU << ")";
  EXPECT_EQ(o.code, 0);
  EXPECT_NE(run.Errors().find("Example:"), std::string::npos) << run.Errors().substr(0, 400);
  EXPECT_NE(node.Log().find("]: end: usage screen (command line \"/N1-node-number- /N1-node-number- "), std::string::npos)
      << node.Log();
}

}  // namespace

namespace {

// A BBS that runs the door on the caller's line as stdio and writes that
// line's number into DOOR32.SYS too: the handle is stdin, stdout or
// stderr, so stdio stays the caller's line. No local screen is drawn
// there, and the caller's Ctrl-C is a byte like any other.
TEST(Binary, Door32HandleThatIsStdioStaysTheCallersLine) {
  const struct {
    const char* name;
    Stdio stdio;
    const char* comm_type;
    const char* handle;
  } cases[] = {
      {"pty, serial line handle 0", Stdio::kPty, "1", "0"},
      {"pty, serial line handle 1", Stdio::kPty, "1", "1"},
      {"pty, serial line handle 2", Stdio::kPty, "1", "2"},
      {"socket, socket handle 0", Stdio::kSocketPair, "2", "0"},
      {"socket, socket handle 1", Stdio::kSocketPair, "2", "1"},
  };
  for (const auto& c : cases) {
    Node node;
    Door32Values v;
    v.comm_type = c.comm_type;
    v.handle = c.handle;
    node.Write("DOOR32.SYS", Door32File(v));
    auto run = DoorProcess::On(
        c.stdio, {.dir = node.Dir(), .args = {"/D" + node.Dir() + "/DOOR32.SYS"}, .env = {node.LogSetting()}});
    ASSERT_TRUE(run.WaitFor("OLDER")) << c.name << "\n" << run.Output() << node.Log();
    run.Send("\x03Y");
    ASSERT_TRUE(run.WaitFor("instructions")) << c.name << ": Ctrl-C ended the call\n" << node.Log();
    EXPECT_EQ(run.Output().find("\x1b[?1049h"), std::string::npos) << c.name << ": the local screen's codes";
    ExpectLostCarrierWhenTheBbsHangsUp(run, c.stdio, node, c.name);
  }
}

// A DOOR32.SYS that hands the caller's line down (a serial line here): the
// caller is on that handle, so the terminal the door was started on shows
// the local screen, as with any link but stdio.
TEST(Binary, HandedLineLeavesTheTerminalToTheLocalScreen) {
  Node node;
  int line_master = -1, line = -1;
  ASSERT_EQ(openpty(&line_master, &line, nullptr, nullptr, nullptr), 0);
  Door32Values v;
  v.comm_type = "1";
  v.handle = std::to_string(line);
  std::ofstream(node.Dir() + "/DOOR32.SYS", std::ios::binary) << Door32File(v);
  auto run = DoorProcess::OnPty({.dir = node.Dir(),
                                 .args = {"/D" + node.Dir() + "/DOOR32.SYS"},
                                 .env = {node.LogSetting()},
                                 .handed = {{line, line}}});
  std::string caller;
  const std::int64_t end = NowMs() + kWaitSeconds * 1000;
  while (Visible(caller).find("OLDER") == std::string::npos && NowMs() < end) ReadSome(line_master, caller, 100);
  ASSERT_NE(Visible(caller).find("OLDER"), std::string::npos) << node.Log();
  ASSERT_TRUE(run.WaitFor("Jane Doe")) << run.Output();  // the status bar, on the local screen
  EXPECT_NE(run.Output().find("\x1b[?1049h"), std::string::npos);
  run.Signal(SIGHUP);  // the BBS hangs up
  Outcome o = run.Finish();
  close(line_master);
  ASSERT_TRUE(o.exited) << "signal " << o.signal;
  EXPECT_EQ(o.code, 0);
  ExpectSameModes(run.Before(), run.Now());
}

}  // namespace

namespace {

// The two GNU long options answer on stdout with exit code 0, piped as
// `quibbet --help | less` has it; any other spelling or place of them is a
// DOS argument as before and gets the usage screen, on stderr when stdout
// is a pipe.
TEST(Binary, LongOptionsAnswerOnStdoutAndEverythingElseKeepsTheUsageScreen) {
  struct Case {
    std::vector<std::string> args;
    std::string out_starts;  // empty: nothing on stdout
    std::string out_has;
    std::string errors_has;  // empty: nothing on stderr
  };
  const Case cases[] = {
      {{"--help"}, "Usage: quibbet ", "QUIBBET_LOG", ""},
      {{"--help", "/L"}, "Usage: quibbet ", "--version", ""},
      {{"--version"}, "quibbet 1.7\n", "MIT", ""},
      {{"-h"}, "", "", "QUIBBET.EXE"},
      {{"--HELP"}, "", "", "QUIBBET.EXE"},
      {{"--versions"}, "", "", "QUIBBET.EXE"},
      {{"/N3", "--help"}, "", "", "QUIBBET.EXE"},
      {{"/?"}, "", "", "QUIBBET.EXE"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Node node;
    auto run = DoorProcess::OnPipes({.dir = node.Dir(), .args = c.args});
    Outcome o = run.Finish();
    ASSERT_TRUE(o.exited) << "signal " << o.signal;
    EXPECT_EQ(o.code, 0);
    if (c.out_starts.empty()) {
      EXPECT_EQ(run.Output(), "");
    } else {
      EXPECT_EQ(run.Output().rfind(c.out_starts, 0), 0u) << run.Output();
      EXPECT_NE(run.Output().find(c.out_has), std::string::npos) << run.Output();
      EXPECT_EQ(run.Output().find('\x1b'), std::string::npos) << "plain text only";
    }
    if (c.errors_has.empty()) {
      EXPECT_EQ(run.Errors(), "");
    } else {
      EXPECT_NE(run.Errors().find(c.errors_has), std::string::npos) << run.Errors().substr(0, 400);
    }
  }
}

// --help sums up the settings of the manual page: the variable that tags
// each entry of its ENVIRONMENT section (".TP" then ".B QUIBBET_LOG",
// ".BI QUIBBET_COM n", ".BR TERM ...") is there.
TEST(Binary, HelpNamesEverySettingOfTheManualPage) {
  std::ifstream page(std::string(QUIBBET_SOURCE_DIR) + "/docs/quibbet.6");
  std::vector<std::string> names;
  bool environment = false, tag = false;
  for (std::string line; std::getline(page, line);) {
    if (line.rfind(".SH ", 0) == 0) environment = line == ".SH ENVIRONMENT";
    if (environment && tag && line.rfind(".B", 0) == 0) {
      const std::size_t word = line.find(' ') + 1;
      names.push_back(line.substr(word, line.find(' ', word) - word));
    }
    tag = line == ".TP";
  }
  ASSERT_GE(names.size(), 8u) << "the manual page's ENVIRONMENT section";
  Node node;
  auto run = DoorProcess::OnPipes({.dir = node.Dir(), .args = {"--help"}});
  ASSERT_TRUE(run.Finish().exited);
  for (const std::string& name : names) EXPECT_NE(run.Output().find(name), std::string::npos) << name;
}

}  // namespace
