// The sysop watching a remote call on a terminal of their own
// (QUIBBET_LOCAL): the real program with its caller on one pty and the
// sysop's terminal on a second one. What the sysop's screen shows cell by
// cell is checked through a terminal emulator in tests/e2e; here: keys from
// the sysop's side, terminal modes put back on every way out, and a sysop
// terminal that is missing, wrong or stuck never costs the caller the door.
// Every wait is bounded; nothing asserts on how long anything took.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "testing/door_process.h"
#include "testing/dropfiles.h"

namespace {

using namespace door_testing;

// A remote call as a BBS makes it, the caller on a pty that is the door's
// controlling terminal and stdio, stderr on a pipe, and a second pty (80 x
// 25) standing for the sysop's terminal.
class SysopCall : public DoorProcess {
 public:
  explicit SysopCall(Stdio stdio = Stdio::kPty)
      : DoorProcess(stdio, {.local_screen = true, .rows = 25, .cols = 80}, true, {.errors_apart = true}) {}
  // The door on the node's drop file unless args say otherwise.
  void Start(const Node& node, const std::vector<std::string>& env, const std::vector<std::string>& args = {}) {
    Options().dir = node.Dir();
    Options().args = args.empty() ? std::vector<std::string>{node.DropFileArg()} : args;
    Options().env = env;
    DoorProcess::Start();
  }
};

TEST(SysopTerminal, ShowsTheCallThereAndTakesItsKeysFirst) {
  Node node;
  SysopCall call;
  call.Start(node, {"QUIBBET_LOCAL=" + call.LocalPath()});
  ASSERT_TRUE(call.ToAgeWarning()) << call.Output();
  ASSERT_TRUE(call.WaitLocal("Press Y to continue")) << call.Local();
  // The local screen with its status bar, full-screen on the sysop's side.
  ASSERT_TRUE(call.WaitLocal("Jane Caller")) << call.Local();
  EXPECT_NE(call.Local().find("\x1b[?1049h"), std::string::npos);
  // The sysop answers the age prompt; the caller sees what comes next.
  call.SendLocal("y");
  ASSERT_TRUE(call.WaitFor("Do you want instructions?")) << call.Output();
  ASSERT_TRUE(call.WaitLocal("Do you want instructions?")) << call.Local();
  call.Send("n");
  ASSERT_TRUE(call.WaitLocal("Question #1 ")) << call.Local();
  // Ctrl-C there is the local Ctrl-Break.
  call.SendLocal("\x03");
  const Outcome o = call.Finish();
  ASSERT_TRUE(o.exited) << "signal " << o.signal;
  EXPECT_EQ(o.code, 255);
  ExpectSameModes(call.LocalBefore(), call.LocalNow(), "sysop's terminal");
  ExpectSameModes(call.Before(), call.Now(), "caller's terminal");
  // Full-screen mode left, and the last screen stays in view as text.
  const std::size_t left = call.Local().rfind("\x1b[?1049l");
  ASSERT_NE(left, std::string::npos);
  const std::string last = call.Local().substr(left);
  EXPECT_NE(last.find("^C"), std::string::npos) << last;
  EXPECT_NE(last.find(" Jane Caller"), std::string::npos) << last;
  // The status bar is the sysop's alone, and no complaint on stderr.
  EXPECT_EQ(call.Output().find("Jane Caller"), std::string::npos) << call.Output();
  EXPECT_EQ(call.Errors().find("QUIBBET_LOCAL"), std::string::npos) << call.Errors();
}

// The local screen shows the clock figures as soon as the door has written
// them: the first figures are drawn before the door first sleeps, on the
// sysop's terminal of a remote call as on a local run.
TEST(SysopTerminal, ClockFiguresAreShownBeforeTheDoorSleeps) {
  for (const bool local_run : {false, true}) {
    const char* name = local_run ? "local run" : "remote call";
    Node node;
    SysopCall call;
    call.Start(node, {"QUIBBET_LOCAL=" + call.LocalPath()},
               local_run ? std::vector<std::string>{"/L"} : std::vector<std::string>{});
    if (local_run) {
      ASSERT_TRUE(call.WaitFor("Enter your name")) << call.Output();
      call.Send("Sysop\r");
    }
    const std::string& screen = local_run ? call.Output() : call.Local();
    ASSERT_TRUE(local_run ? call.WaitFor("Press Y to continue") : call.WaitLocal("Press Y to continue")) << name << "\n"
                                                                                                         << screen;
    ASSERT_TRUE(call.WaitUntilAsleep()) << name;
    // What the door wrote before it slept may still be on its way (a pty
    // takes it in pieces, the sysop's terminal is written as it takes it):
    // read until the line is quiet.
    while (call.Pump(200)) {
    }
    const std::string shown = Visible(screen);
    const std::size_t labels = shown.rfind("KP:");
    ASSERT_NE(labels, std::string::npos) << name << "\n" << shown;
    const std::string bar = shown.substr(labels);
    EXPECT_NE(bar.find("0:00"), std::string::npos) << name << ": idle figure\n" << bar;
    // An hour left on the remote call; the local login's time is its own.
    if (!local_run) {
      EXPECT_TRUE(bar.find("60:00") != std::string::npos || bar.find("59:5") != std::string::npos)
          << name << ": time left\n" << bar;
    }
    EXPECT_NE(bar.find(':', bar.find("TL:") + 3), std::string::npos) << name << ": time left\n" << bar;
    call.Signal(SIGTERM);
    const Outcome o = call.Finish();
    ASSERT_TRUE(o.exited) << name;
  }
}

TEST(SysopTerminal, ModesComeBackOnEveryWayOut) {
  struct Case {
    const char* name;
    int signal;  // 0: the caller ends the door in the usual way
    int code;    // exit code, or -1 when the program dies of its signal
  };
  const Case cases[] = {
      {"orderly end", 0, 0},
      {"SIGTERM", SIGTERM, 0},
      {"SIGHUP", SIGHUP, 0},
      {"SIGSEGV", SIGSEGV, -1},
      {"SIGABRT", SIGABRT, -1},
      {"SIGQUIT", SIGQUIT, -1},
      {"SIGUSR1", SIGUSR1, -1},
      {"SIGXCPU (a CPU limit)", SIGXCPU, 0},
  };
  for (const Case& c : cases) {
    Node node;
    SysopCall call;
    call.Start(node, {"QUIBBET_LOCAL=" + call.LocalPath()});
    ASSERT_TRUE(call.WaitLocal("Press Y to continue")) << c.name << "\n" << call.Local();
    if (c.signal == 0) {
      call.Send("n");
      ASSERT_TRUE(call.WaitFor("Press any key")) << c.name;
      call.Send("x");
    } else {
      call.Signal(c.signal);
    }
    const Outcome o = call.Finish();
    if (c.code >= 0) {
      ASSERT_TRUE(o.exited) << c.name << ": signal " << o.signal;
      EXPECT_EQ(o.code, c.code) << c.name;
    } else {
#if defined(__SANITIZE_ADDRESS__)
      EXPECT_TRUE(o.signal == c.signal || (o.exited && o.code != 0)) << c.name;
#else
      EXPECT_EQ(o.signal, c.signal) << c.name;
#endif
    }
    ExpectSameModes(call.LocalBefore(), call.LocalNow(), c.name);
    ExpectSameModes(call.Before(), call.Now(), std::string(c.name) + ", caller's line");
    EXPECT_NE(call.Local().find("\x1b[?1049l"), std::string::npos) << c.name << ": full-screen mode left";
  }
}

// Whatever is wrong with QUIBBET_LOCAL, the sysop reads why in the log
// (nothing on stderr) and the caller plays on without the local screen.
TEST(SysopTerminal, UnusableSettingIsReportedAndTheCallGoesOn) {
  Node node;
  const std::string file = node.Dir() + "/not-a-terminal";
  std::ofstream(file) << "x";
  SysopCall probe;
  struct Case {
    std::string name;
    std::vector<std::string> env;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing",
       {"QUIBBET_LOCAL=/dev/no-such-terminal"},
       "QUIBBET_LOCAL=/dev/no-such-terminal cannot be opened (No such file or directory)"},
      {"regular file", {"QUIBBET_LOCAL=" + file}, "QUIBBET_LOCAL=" + file + " is not a terminal"},
      {"/dev/null", {"QUIBBET_LOCAL=/dev/null"}, "QUIBBET_LOCAL=/dev/null is not a terminal"},
      {"directory", {"QUIBBET_LOCAL=/tmp"}, "QUIBBET_LOCAL=/tmp cannot be opened (Is a directory)"},
      {"unknown terminal type",
       {"QUIBBET_LOCAL=" + probe.LocalPath(), "QUIBBET_LOCAL_TERM=no-such-type"},
       "QUIBBET_LOCAL=" + probe.LocalPath() + " terminal type no-such-type is unknown"},
      // The door's controlling terminal is the caller's pty.
      {"the caller's own pty", {"QUIBBET_LOCAL=<caller>"}, "QUIBBET_LOCAL=<caller> is the caller's own line"},
      {"/dev/tty", {"QUIBBET_LOCAL=/dev/tty"}, "QUIBBET_LOCAL=/dev/tty is the caller's own line"},
  };
  for (const Case& c : cases) {
    SysopCall call;
    // "<caller>" stands for the path of this call's own caller pty.
    auto fill = [&](std::string text) {
      if (const std::size_t at = text.find("<caller>"); at != std::string::npos) text.replace(at, 8, call.CallerPath());
      return text;
    };
    Node log_node;  // a log of this call's own
    std::vector<std::string> env = {log_node.LogSetting()};
    for (const std::string& e : c.env) env.push_back(fill(e));
    const std::string message = fill(c.message);
    call.Start(node, env);
    ASSERT_TRUE(call.ToAgeWarning()) << c.name << "\n" << call.Output();
    ASSERT_TRUE(log_node.WaitLog("]: " + message)) << c.name << "\n" << log_node.Log();
    EXPECT_NE(log_node.Log().find("; the call goes on without the local screen there\n"), std::string::npos) << c.name;
    ASSERT_TRUE(call.AgreeToAgeWarning()) << c.name;
    call.Send("q");
    const Outcome o = call.LeaveFromExitScreen();
    ASSERT_TRUE(o.exited) << c.name;
    EXPECT_EQ(o.code, 0) << c.name;
    EXPECT_EQ(call.Output().find("QUIBBET_LOCAL"), std::string::npos) << c.name << ": nothing of it to the caller";
    EXPECT_EQ(call.Output().find("Jane Caller"), std::string::npos) << c.name << ": no local screen to the caller";
    EXPECT_EQ(call.Errors(), "") << c.name;
  }
  ExpectSameModes(probe.LocalBefore(), probe.LocalNow(), "terminal of an unknown type");
}

// Nobody reads the sysop's terminal: the door writes it only as far as it
// takes without waiting, lets it go, and the caller plays the whole test.
TEST(SysopTerminal, StuckTerminalIsLetGoAndTheCallerPlaysOn) {
  Node node;
  SysopCall call;
  call.StopReadingLocal();
  call.Start(node, {"QUIBBET_LOCAL=" + call.LocalPath(), node.LogSetting()});
  ASSERT_TRUE(call.ToAgeWarning()) << call.Output();
  ASSERT_TRUE(call.AgreeToAgeWarning()) << call.Output();
  call.Send("n");
  ASSERT_TRUE(call.WaitFor("Question #1 ")) << call.Output();
  ASSERT_TRUE(node.WaitLog("]: QUIBBET_LOCAL=" + call.LocalPath() + " took no output")) << node.Log();
  // Let go means given back: its modes are as they were while the call runs on.
  ExpectSameModes(call.LocalBefore(), call.LocalNow(), "sysop's terminal, let go");
  for (int q = 1; q <= 50; ++q) {
    ASSERT_TRUE(call.WaitFor("Question #" + std::to_string(q) + " ")) << q;
    call.Send("n");
  }
  ASSERT_TRUE(call.WaitFor("Your purity score is: 100 percent.")) << call.Output();
  call.Send("\x1b");
  const Outcome o = call.LeaveFromExitScreen();
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.code, 0);
}

// The sysop closes the window mid-call: the call goes on headless.
TEST(SysopTerminal, HungUpTerminalIsLetGoAndTheCallerPlaysOn) {
  Node node;
  SysopCall call;
  call.Start(node, {"QUIBBET_LOCAL=" + call.LocalPath(), node.LogSetting()});
  ASSERT_TRUE(call.WaitLocal("Press Y to continue")) << call.Local();
  call.HangUpLocal();
  ASSERT_TRUE(call.AgreeToAgeWarning()) << call.Output();
  ASSERT_TRUE(node.WaitLog("]: QUIBBET_LOCAL=" + call.LocalPath() + " hung up")) << node.Log();
  call.Send("q");
  const Outcome o = call.LeaveFromExitScreen();
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.code, 0);
}

// A telnet door started from the sysop's own terminal: the local screen is
// there while the door waits for its caller, and moves to QUIBBET_LOCAL
// once the caller is in, giving the first terminal back.
TEST(SysopTerminal, TelnetCallMovesTheScreenThereOnceTheCallerIsIn) {
  Node node;
  SysopCall call;  // its caller's pty is the sysop's shell terminal here
  call.Options().telnet = Telnet::kListening;
  call.Start(node, {"QUIBBET_LOCAL=" + call.LocalPath()});
  ASSERT_TRUE(call.WaitFor("Initializing")) << call.Output();
  const int caller = ConnectWhenListening(call.Port());
  ASSERT_GE(caller, 0);
  ASSERT_TRUE(call.WaitLocal("Press Y to continue")) << call.Local();
  ASSERT_TRUE(call.WaitLocal("Jane Caller")) << call.Local();
  EXPECT_NE(call.Output().find("\x1b[?1049l"), std::string::npos) << "full-screen mode left on the first terminal";
  ExpectSameModes(call.Before(), call.Now(), "first terminal, given back");
  call.SendLocal("y");
  std::string wire;
  EXPECT_TRUE(ReadUntilShown(caller, wire, "Do you want instructions?", true)) << Visible(TelnetData(wire));
  close(caller);  // the caller hangs up
  const Outcome o = call.Finish();
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.code, 0);
  ExpectSameModes(call.LocalBefore(), call.LocalNow(), "sysop's terminal");
}

// A local call by the drop file on the caller's pty or pipes is watched on
// the sysop's terminal as any other call: the local screen with its status
// bar there, the caller's screen on the caller's line, and the sysop's keys
// as the local keyboard (Ctrl-C there the local Ctrl-Break). So too when
// the sysop's terminal took the local screen before the call started (the
// name asked there by /L).
TEST(SysopTerminal, LocalCallOnTheCallersLineShowsThere) {
  const struct {
    const char* name;
    Stdio stdio;
    bool login;  // /L after the drop file: the name is typed first
  } cases[] = {{"pty", Stdio::kPty, false}, {"pipes", Stdio::kPipes, false}, {"pty, /L", Stdio::kPty, true}};
  for (const auto& c : cases) {
    Node node;
    DoorSysValues local;
    local.port = "COM0:";
    local.baud = "0";
    local.name = "Sysop Here";
    node.Write("DOOR.SYS", DoorSysFile(local));
    SysopCall call(c.stdio);
    call.Start(node, {"QUIBBET_LOCAL=" + call.LocalPath(), node.LogSetting()},
               c.login ? std::vector<std::string>{node.DropFileArg(), "/L"} : std::vector<std::string>{});
    if (c.login) {
      ASSERT_TRUE(call.WaitLocal("Enter your name")) << c.name << "\n" << call.Local() << node.Log();
      call.SendLocal("Sysop Here\r");
    }
    ASSERT_TRUE(call.WaitLocal("OLDER")) << c.name << "\n" << call.Local() << node.Log();
    ASSERT_TRUE(call.WaitLocal("Sysop Here")) << c.name << ": the status bar\n" << call.Local();
    ASSERT_TRUE(call.ToAgeWarning()) << c.name << "\n" << call.Output();
    call.SendLocal("y");
    ASSERT_TRUE(call.WaitFor("instructions")) << c.name << "\n" << call.Output();
    EXPECT_EQ(call.Output().find("Sysop Here"), std::string::npos) << c.name << ": the status bar on the caller's line";
    call.SendLocal("\x03");
    const Outcome o = call.Finish();
    ASSERT_TRUE(o.exited) << c.name;
    EXPECT_EQ(o.code, 255) << c.name;
    ExpectSameModes(call.LocalBefore(), call.LocalNow(), "sysop's terminal");
  }
}

// A local run keeps its screen on the controlling terminal; QUIBBET_LOCAL
// is for remote calls, and nothing is drawn there.
TEST(SysopTerminal, LocalRunLeavesItAlone) {
  Node node;
  SysopCall call;
  call.Start(node, {"QUIBBET_LOCAL=" + call.LocalPath()}, {"/L"});
  ASSERT_TRUE(call.WaitFor("Enter your name")) << call.Output();
  call.Send("Sysop\r");
  ASSERT_TRUE(call.ToAgeWarning()) << call.Output();
  call.Send("\x03");
  const Outcome o = call.Finish();
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.code, 255);
  EXPECT_EQ(call.Local(), "");
  ExpectSameModes(call.LocalBefore(), call.LocalNow(), "sysop's terminal");
}

// Started by a BBS with a command line it refuses or a drop file that is
// missing: the usage screen or the warning shows on the sysop's terminal,
// and the caller's pty, the door's own terminal, gets none of it.
TEST(SysopTerminal, UsageAndDropFileWarningGoThereNotToTheCaller) {
  Node node;
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* shown;
  } cases[] = {
      {"bad command line", {node.DropFileArg(), "/X"}, "Example:"},
      {"missing drop file", {"/D" + node.Dir() + "/NOWHERE/DOOR.SYS"}, "System can't find"},
  };
  for (const auto& c : cases) {
    SysopCall call;
    call.Start(node, {"QUIBBET_LOCAL=" + call.LocalPath()}, c.args);
    const Outcome o = call.Finish();
    ASSERT_TRUE(o.exited) << c.name;
    EXPECT_EQ(o.code, 0) << c.name;
    EXPECT_NE(Visible(call.Local()).find(c.shown), std::string::npos) << c.name << "\n" << call.Local();
    EXPECT_EQ(call.Output(), "") << c.name;
    EXPECT_EQ(call.Errors(), "") << c.name;
    ExpectSameModes(call.Before(), call.Now(), c.name);
    ExpectSameModes(call.LocalBefore(), call.LocalNow(), c.name);
  }
}

}  // namespace
