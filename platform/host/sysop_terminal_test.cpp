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

#include "platform/host/door_process_testing.h"

namespace {

using namespace door_testing;

void ExpectSameModes(const termios& before, const termios& after, const std::string& what) {
  EXPECT_EQ(after.c_lflag, before.c_lflag) << what << ": local modes (ECHO, ICANON, ISIG)";
  EXPECT_EQ(after.c_iflag, before.c_iflag) << what << ": input modes";
  EXPECT_EQ(after.c_oflag, before.c_oflag) << what << ": output modes";
}

// Waits up to kWaitSeconds until pid sleeps in a poll() (a poll without a
// timeout of 0 never shows there).
bool WaitUntilAsleep(pid_t pid) {
  const std::int64_t end = NowMs() + kWaitSeconds * 1000;
  const std::string wchan_path = "/proc/" + std::to_string(pid) + "/wchan";
  while (NowMs() < end) {
    std::string wchan;
    std::ifstream(wchan_path) >> wchan;
    if (wchan.find("poll") != std::string::npos) return true;
    usleep(2000);
  }
  return false;
}

// A remote call as a BBS makes it, the caller on a pty that is the door's
// controlling terminal and stdio, stderr on a pipe, and a second pty (80 x
// 25) standing for the sysop's terminal.
class SysopCall {
 public:
  SysopCall() {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    EXPECT_EQ(openpty(&caller_master_, &caller_slave_, nullptr, nullptr, &ws), 0);
    EXPECT_EQ(openpty(&sysop_master_, &sysop_slave_, nullptr, nullptr, &ws), 0);
    tcgetattr(caller_slave_, &caller_before_);
    tcgetattr(sysop_slave_, &sysop_before_);
    sysop_path_ = ttyname(sysop_slave_);
  }
  ~SysopCall() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {caller_master_, caller_slave_, sysop_master_, sysop_slave_, err_})
      if (fd >= 0) close(fd);
  }
  const std::string& SysopPath() const { return sysop_path_; }
  std::string CallerPath() const { return ttyname(caller_slave_); }

  // Fills the sysop's terminal until it takes no more: nobody reads it.
  void StopReadingSysop() {
    read_sysop_ = false;
    const int fd = open(sysop_path_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // The kernel moves bytes on to the master's side a little later, which
    // makes room again: full is when a while later nothing more goes in.
    const std::string block(4096, 'x');
    for (bool took = true; took; usleep(50000)) {
      took = false;
      while (write(fd, block.data(), block.size()) > 0) took = true;
    }
    close(fd);
  }

  void Start(const Node& node, const std::vector<std::string>& env, const std::vector<std::string>& args = {}) {
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(caller_slave_, TIOCSCTTY, 0);
      dup2(caller_slave_, 0);
      dup2(caller_slave_, 1);
      dup2(err[1], 2);
      for (int fd : {caller_master_, caller_slave_, sysop_master_, sysop_slave_, err[0], err[1]})
        if (fd > 2) close(fd);
      ExecDoor(node.Dir(), args.empty() ? std::vector<std::string>{node.DropFileArg()} : args, env);
    }
    close(err[1]);
    err_ = err[0];
  }

  // Each reads on until text shows on that side; up to kWaitSeconds.
  bool WaitCaller(const std::string& text) { return WaitFor(caller_, text); }
  bool WaitSysop(const std::string& text) { return WaitFor(sysop_, text); }
  bool WaitErrors(const std::string& text) { return WaitFor(errors_, text); }

  void SendCaller(const std::string& keys) { Write(caller_master_, keys); }
  void SendSysop(const std::string& keys) { Write(sysop_master_, keys); }
  void HangUpSysop() {
    close(sysop_master_);
    sysop_master_ = -1;
    read_sysop_ = false;
  }
  void Signal(int sig) { kill(pid_, sig); }
  pid_t Pid() const { return pid_; }

  Outcome Finish() {
    std::vector<std::pair<int, std::string*>> drains = {{caller_master_, &caller_}, {err_, &errors_}};
    if (read_sysop_) drains.push_back({sysop_master_, &sysop_});
    const Outcome o = WaitExit(pid_, drains);
    done_ = o.exited || o.signal != 0;
    return o;
  }

  // Reads what is there now, waiting up to wait_ms for the first bytes.
  void Pump(int wait_ms) {
    std::vector<pollfd> fds = {{caller_master_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (read_sysop_) fds.push_back({sysop_master_, POLLIN, 0});
    if (poll(fds.data(), fds.size(), wait_ms) <= 0) return;
    std::string* outs[] = {&caller_, &errors_, &sysop_};
    for (std::size_t i = 0; i < fds.size(); ++i)
      if (fds[i].revents != 0) ReadSome(fds[i].fd, *outs[i], 0);
  }

  const std::string& Caller() const { return caller_; }
  const std::string& Sysop() const { return sysop_; }
  const std::string& Errors() const { return errors_; }
  termios CallerBefore() const { return caller_before_; }
  termios SysopBefore() const { return sysop_before_; }
  termios SysopNow() const {
    termios t{};
    tcgetattr(sysop_slave_, &t);
    return t;
  }
  termios CallerNow() const {
    termios t{};
    tcgetattr(caller_slave_, &t);
    return t;
  }

 private:
  bool WaitFor(const std::string& out, const std::string& text) {
    const std::int64_t end = NowMs() + kWaitSeconds * 1000;
    while (Visible(out).find(text) == std::string::npos) {
      if (NowMs() > end) return false;
      Pump(50);
    }
    return true;
  }
  static void Write(int fd, const std::string& bytes) {
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  int caller_master_ = -1, caller_slave_ = -1, sysop_master_ = -1, sysop_slave_ = -1, err_ = -1;
  std::string sysop_path_;
  termios caller_before_{}, sysop_before_{};
  pid_t pid_ = -1;
  bool done_ = false;
  bool read_sysop_ = true;
  std::string caller_, sysop_, errors_;
};

TEST(SysopTerminal, ShowsTheCallThereAndTakesItsKeysFirst) {
  Node node;
  SysopCall call;
  call.Start(node, {"QUIBBET_LOCAL=" + call.SysopPath()});
  ASSERT_TRUE(call.WaitCaller("Press Y to continue")) << call.Caller();
  ASSERT_TRUE(call.WaitSysop("Press Y to continue")) << call.Sysop();
  // The local screen with its status bar, full-screen on the sysop's side.
  ASSERT_TRUE(call.WaitSysop("Jane Caller")) << call.Sysop();
  EXPECT_NE(call.Sysop().find("\x1b[?1049h"), std::string::npos);
  // The sysop answers the age prompt; the caller sees what comes next.
  call.SendSysop("y");
  ASSERT_TRUE(call.WaitCaller("Do you want instructions?")) << call.Caller();
  ASSERT_TRUE(call.WaitSysop("Do you want instructions?")) << call.Sysop();
  call.SendCaller("n");
  ASSERT_TRUE(call.WaitSysop("Question #1 ")) << call.Sysop();
  // Ctrl-C there is the local Ctrl-Break.
  call.SendSysop("\x03");
  const Outcome o = call.Finish();
  ASSERT_TRUE(o.exited) << "signal " << o.signal;
  EXPECT_EQ(o.code, 255);
  ExpectSameModes(call.SysopBefore(), call.SysopNow(), "sysop's terminal");
  ExpectSameModes(call.CallerBefore(), call.CallerNow(), "caller's terminal");
  // Full-screen mode left, and the last screen stays in view as text.
  const std::size_t left = call.Sysop().rfind("\x1b[?1049l");
  ASSERT_NE(left, std::string::npos);
  const std::string last = call.Sysop().substr(left);
  EXPECT_NE(last.find("^C"), std::string::npos) << last;
  EXPECT_NE(last.find(" Jane Caller"), std::string::npos) << last;
  // The status bar is the sysop's alone, and no complaint on stderr.
  EXPECT_EQ(call.Caller().find("Jane Caller"), std::string::npos) << call.Caller();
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
    call.Start(node, {"QUIBBET_LOCAL=" + call.SysopPath()}, local_run ? std::vector<std::string>{"/L"} : std::vector<std::string>{});
    if (local_run) {
      ASSERT_TRUE(call.WaitCaller("Enter your name")) << call.Caller();
      call.SendCaller("Sysop\r");
    }
    const std::string& screen = local_run ? call.Caller() : call.Sysop();
    ASSERT_TRUE(local_run ? call.WaitCaller("Press Y to continue") : call.WaitSysop("Press Y to continue"))
        << name << "\n" << screen;
    ASSERT_TRUE(WaitUntilAsleep(call.Pid())) << name;
    call.Pump(200);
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
    EXPECT_NE(bar.find(":", bar.find("TL:") + 3), std::string::npos) << name << ": time left\n" << bar;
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
    call.Start(node, {"QUIBBET_LOCAL=" + call.SysopPath()});
    ASSERT_TRUE(call.WaitSysop("Press Y to continue")) << c.name << "\n" << call.Sysop();
    if (c.signal == 0) {
      call.SendCaller("n");
      ASSERT_TRUE(call.WaitCaller("Press any key")) << c.name;
      call.SendCaller("x");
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
    ExpectSameModes(call.SysopBefore(), call.SysopNow(), c.name);
    ExpectSameModes(call.CallerBefore(), call.CallerNow(), std::string(c.name) + ", caller's line");
    EXPECT_NE(call.Sysop().find("\x1b[?1049l"), std::string::npos) << c.name << ": full-screen mode left";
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
      {"missing", {"QUIBBET_LOCAL=/dev/no-such-terminal"},
       "QUIBBET_LOCAL=/dev/no-such-terminal cannot be opened (No such file or directory)"},
      {"regular file", {"QUIBBET_LOCAL=" + file}, "QUIBBET_LOCAL=" + file + " is not a terminal"},
      {"/dev/null", {"QUIBBET_LOCAL=/dev/null"}, "QUIBBET_LOCAL=/dev/null is not a terminal"},
      {"directory", {"QUIBBET_LOCAL=/tmp"}, "QUIBBET_LOCAL=/tmp cannot be opened (Is a directory)"},
      {"unknown terminal type", {"QUIBBET_LOCAL=" + probe.SysopPath(), "QUIBBET_LOCAL_TERM=no-such-type"},
       "QUIBBET_LOCAL=" + probe.SysopPath() + " terminal type no-such-type is unknown"},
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
    ASSERT_TRUE(call.WaitCaller("Press Y to continue")) << c.name << "\n" << call.Caller();
    ASSERT_TRUE(log_node.WaitLog("]: " + message)) << c.name << "\n" << log_node.Log();
    EXPECT_NE(log_node.Log().find("; the call goes on without the local screen there\n"), std::string::npos) << c.name;
    call.SendCaller("y");
    ASSERT_TRUE(call.WaitCaller("Do you want instructions?")) << c.name;
    call.SendCaller("q");
    ASSERT_TRUE(call.WaitCaller("Press any key")) << c.name;
    call.SendCaller("x");
    const Outcome o = call.Finish();
    ASSERT_TRUE(o.exited) << c.name;
    EXPECT_EQ(o.code, 0) << c.name;
    EXPECT_EQ(call.Caller().find("QUIBBET_LOCAL"), std::string::npos) << c.name << ": nothing of it to the caller";
    EXPECT_EQ(call.Caller().find("Jane Caller"), std::string::npos) << c.name << ": no local screen to the caller";
    EXPECT_EQ(call.Errors(), "") << c.name;
  }
  ExpectSameModes(probe.SysopBefore(), probe.SysopNow(), "terminal of an unknown type");
}

// Nobody reads the sysop's terminal: the door writes it only as far as it
// takes without waiting, lets it go, and the caller plays the whole test.
TEST(SysopTerminal, StuckTerminalIsLetGoAndTheCallerPlaysOn) {
  Node node;
  SysopCall call;
  call.StopReadingSysop();
  call.Start(node, {"QUIBBET_LOCAL=" + call.SysopPath(), node.LogSetting()});
  ASSERT_TRUE(call.WaitCaller("Press Y to continue")) << call.Caller();
  call.SendCaller("y");
  ASSERT_TRUE(call.WaitCaller("Do you want instructions?")) << call.Caller();
  call.SendCaller("n");
  ASSERT_TRUE(call.WaitCaller("Question #1 ")) << call.Caller();
  ASSERT_TRUE(node.WaitLog("]: QUIBBET_LOCAL=" + call.SysopPath() + " took no output")) << node.Log();
  // Let go means given back: its modes are as they were while the call runs on.
  ExpectSameModes(call.SysopBefore(), call.SysopNow(), "sysop's terminal, let go");
  for (int q = 1; q <= 50; ++q) {
    ASSERT_TRUE(call.WaitCaller("Question #" + std::to_string(q) + " ")) << q;
    call.SendCaller("n");
  }
  ASSERT_TRUE(call.WaitCaller("Your purity score is: 100 percent.")) << call.Caller();
  call.SendCaller("\x1b");
  ASSERT_TRUE(call.WaitCaller("Press any key")) << call.Caller();
  call.SendCaller("x");
  const Outcome o = call.Finish();
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.code, 0);
}

// The sysop closes the window mid-call: the call goes on headless.
TEST(SysopTerminal, HungUpTerminalIsLetGoAndTheCallerPlaysOn) {
  Node node;
  SysopCall call;
  call.Start(node, {"QUIBBET_LOCAL=" + call.SysopPath(), node.LogSetting()});
  ASSERT_TRUE(call.WaitSysop("Press Y to continue")) << call.Sysop();
  call.HangUpSysop();
  call.SendCaller("y");
  ASSERT_TRUE(call.WaitCaller("Do you want instructions?")) << call.Caller();
  ASSERT_TRUE(node.WaitLog("]: QUIBBET_LOCAL=" + call.SysopPath() + " hung up")) << node.Log();
  call.SendCaller("q");
  ASSERT_TRUE(call.WaitCaller("Press any key")) << call.Caller();
  call.SendCaller("x");
  const Outcome o = call.Finish();
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.code, 0);
}

// A telnet door started from the sysop's own terminal: the local screen is
// there while the door waits for its caller, and moves to QUIBBET_LOCAL
// once the caller is in, giving the first terminal back.
TEST(SysopTerminal, TelnetCallMovesTheScreenThereOnceTheCallerIsIn) {
  Node node;
  SysopCall call;  // its caller's pty is the sysop's shell terminal here
  const int port = FreePort();
  call.Start(node, {"QUIBBET_LOCAL=" + call.SysopPath(), "QUIBBET_COM1=telnet:127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(call.WaitCaller("Initializing")) << call.Caller();
  const int caller = ConnectWhenListening(port);
  ASSERT_GE(caller, 0);
  ASSERT_TRUE(call.WaitSysop("Press Y to continue")) << call.Sysop();
  ASSERT_TRUE(call.WaitSysop("Jane Caller")) << call.Sysop();
  EXPECT_NE(call.Caller().find("\x1b[?1049l"), std::string::npos) << "full-screen mode left on the first terminal";
  ExpectSameModes(call.CallerBefore(), call.CallerNow(), "first terminal, given back");
  call.SendSysop("y");
  std::string wire;
  const std::int64_t end = NowMs() + kWaitSeconds * 1000;
  while (Visible(TelnetData(wire)).find("Do you want instructions?") == std::string::npos && NowMs() < end)
    ReadSome(caller, wire, 50);
  EXPECT_NE(Visible(TelnetData(wire)).find("Do you want instructions?"), std::string::npos) << Visible(TelnetData(wire));
  close(caller);  // the caller hangs up
  const Outcome o = call.Finish();
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.code, 0);
  ExpectSameModes(call.SysopBefore(), call.SysopNow(), "sysop's terminal");
}

// A local run keeps its screen on the controlling terminal; QUIBBET_LOCAL
// is for remote calls, and nothing is drawn there.
TEST(SysopTerminal, LocalRunLeavesItAlone) {
  Node node;
  SysopCall call;
  call.Start(node, {"QUIBBET_LOCAL=" + call.SysopPath()}, {"/L"});
  ASSERT_TRUE(call.WaitCaller("Enter your name")) << call.Caller();
  call.SendCaller("Sysop\r");
  ASSERT_TRUE(call.WaitCaller("Press Y to continue")) << call.Caller();
  call.SendCaller("\x03");
  const Outcome o = call.Finish();
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.code, 255);
  EXPECT_EQ(call.Sysop(), "");
  ExpectSameModes(call.SysopBefore(), call.SysopNow(), "sysop's terminal");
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
    call.Start(node, {"QUIBBET_LOCAL=" + call.SysopPath()}, c.args);
    const Outcome o = call.Finish();
    ASSERT_TRUE(o.exited) << c.name;
    EXPECT_EQ(o.code, 0) << c.name;
    EXPECT_NE(Visible(call.Sysop()).find(c.shown), std::string::npos) << c.name << "\n" << call.Sysop();
    EXPECT_EQ(call.Caller(), "") << c.name;
    EXPECT_EQ(call.Errors(), "") << c.name;
    ExpectSameModes(call.CallerBefore(), call.CallerNow(), c.name);
    ExpectSameModes(call.SysopBefore(), call.SysopNow(), c.name);
  }
}

}  // namespace
