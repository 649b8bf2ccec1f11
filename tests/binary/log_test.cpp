// The real door's log as a sick machine or a careless setting gives it: a
// syslog daemon that does not read, a log file that is the caller's own
// line, and the lines that say how a run ended, whatever ended it. The
// syslog of these tests is a datagram socket of the test's own, seen by the
// door as /dev/log in a private mount namespace; the machine's own /dev/log
// is never touched. Every wait is bounded; none is timed.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "testing/door_process.h"

namespace {

using door_testing::DoorOptions;
using door_testing::DoorProcess;
using door_testing::kWaitSeconds;
using door_testing::Node;
using door_testing::NowMs;
using door_testing::Outcome;
using door_testing::Stdio;
using door_testing::Telnet;

// How a program gets a private mount namespace here: as root, or in a user
// namespace of its own where it is root.
std::vector<std::string> Unshare(const std::vector<std::string>& namespaces) {
  std::vector<std::string> args = {"unshare"};
  if (geteuid() != 0) args.emplace_back("--map-root-user");
  args.insert(args.end(), namespaces.begin(), namespaces.end());
  return args;
}

std::string ShellWords(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) {
    line += '\'';
    for (const char c : w) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += "' ";
  }
  return line;
}

// A /dev for the door that holds null, tty, the links to its standard
// descriptors and log, a datagram socket the test owns and reads when it
// likes.
class PrivateSyslog {
 public:
  PrivateSyslog() {
    char tmpl[] = "/tmp/quibbet-devlog-XXXXXX";
    dir_ = mkdtemp(tmpl);
    for (const char* device : {"null", "tty"})
      close(open((dir_ + "/" + device).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    const struct {
      const char* name;
      const char* target;
    } links[] = {{"stdin", "/proc/self/fd/0"},
                 {"stdout", "/proc/self/fd/1"},
                 {"stderr", "/proc/self/fd/2"},
                 {"fd", "/proc/self/fd"}};
    for (const auto& l : links) (void)!symlink(l.target, (dir_ + "/" + l.name).c_str());
    reader_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_un address = Address();
    if (bind(reader_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      close(reader_);
      reader_ = -1;
    }
  }
  ~PrivateSyslog() {
    if (reader_ >= 0) close(reader_);
    if (filler_ >= 0) close(filler_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PrivateSyslog(const PrivateSyslog&) = delete;
  PrivateSyslog& operator=(const PrivateSyslog&) = delete;

  // The door runs under this: its /dev is the test's directory.
  std::vector<std::string> Wrapper() const {
    std::vector<std::string> args = Unshare({"--mount", "--propagation", "private"});
    args.insert(args.end(), {"sh", "-c",
                             "mount --bind /dev/null '" + dir_ + "/null' && mount --bind /dev/tty '" + dir_ +
                                 "/tty' && mount --rbind '" + dir_ + "' /dev && exec \"$0\" \"$@\""});
    return args;
  }
  // Whether this machine lets a test have a private /dev.
  bool Usable() const {
    if (reader_ < 0) return false;
    std::vector<std::string> check = Wrapper();
    check.emplace_back("test");
    check.emplace_back("-S");
    check.emplace_back("/dev/log");
    return std::system((ShellWords(check) + ">/dev/null 2>&1").c_str()) == 0;
  }

  // Sends filler datagrams until the socket's queue takes no more.
  void Fill() {
    filler_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_un address = Address();
    ASSERT_EQ(connect(filler_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    int sent = 0;
    while (send(filler_, "filler", 6, MSG_DONTWAIT) == 6) ++sent;
    ASSERT_GT(sent, 0);
  }
  // Reads whatever is queued now; the filler left out.
  void Drain() {
    char buf[8192];
    for (;;) {
      const ssize_t n = recv(reader_, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0) return;
      const std::string datagram(buf, static_cast<std::size_t>(n));
      if (datagram != "filler") received_.push_back(datagram);
    }
  }
  // Reads on until a datagram holds text; up to kWaitSeconds.
  bool WaitFor(const std::string& text) {
    const std::int64_t end = NowMs() + kWaitSeconds * 1000;
    for (;;) {
      Drain();
      for (const std::string& d : received_)
        if (d.find(text) != std::string::npos) return true;
      const std::int64_t left = end - NowMs();
      if (left <= 0) return false;
      pollfd p{reader_, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
    }
  }
  const std::vector<std::string>& Received() const { return received_; }
  std::string All() const {
    std::string all;
    for (const std::string& d : received_) all += d + "\n";
    return all;
  }

 private:
  sockaddr_un Address() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir_ + "/log";
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
  }

  std::string dir_;
  int reader_ = -1, filler_ = -1;
  std::vector<std::string> received_;
};

// A syslog daemon alive but hung (its socket's queue full, nobody reading)
// never holds the door up: the caller is answered, and every way out ends
// with its exit code.
TEST(Log, StuckSyslogNeverHoldsTheDoorUp) {
  struct Case {
    const char* name;
    void (*end)(DoorProcess&);
  };
  const Case cases[] = {
      {"the caller leaves",
       [](DoorProcess& r) {
         r.Send("N");
         ASSERT_TRUE(r.WaitFor("Press any key")) << r.Output();
         r.Send("x");
       }},
      {"SIGTERM", [](DoorProcess& r) { r.Signal(SIGTERM); }},
      {"the caller hangs up", [](DoorProcess& r) { r.HangUp(); }},
  };
  for (const auto& c : cases) {
    PrivateSyslog syslog;
    if (!syslog.Usable()) GTEST_SKIP() << "no private mount namespace here";
    syslog.Fill();
    Node node;
    auto run = DoorProcess::OnPipes({.dir = node.Dir(), .args = {node.DropFileArg()}, .wrapper = syslog.Wrapper()});
    ASSERT_TRUE(run.ToAgeWarning()) << c.name << "\n" << run.Output();
    c.end(run);
    const Outcome o = run.Finish();
    ASSERT_TRUE(o.exited) << c.name << ": signal " << o.signal;
    EXPECT_EQ(o.code, 0) << c.name;
    EXPECT_EQ(run.Errors(), "") << c.name;
  }
}

// The lines a stuck syslog did not take are counted, and the count comes
// before the next line that gets through.
TEST(Log, DroppedLinesAreCountedInTheNextLineThatGetsThrough) {
  PrivateSyslog syslog;
  if (!syslog.Usable()) GTEST_SKIP() << "no private mount namespace here";
  syslog.Fill();
  Node node;
  auto run = DoorProcess::OnPipes({.dir = node.Dir(), .args = {node.DropFileArg()}, .wrapper = syslog.Wrapper()});
  ASSERT_TRUE(run.ToAgeWarning()) << run.Output();
  syslog.Drain();  // the daemon reads again
  ASSERT_TRUE(syslog.Received().empty()) << syslog.All();
  run.HangUp();
  const Outcome o = run.Finish();
  ASSERT_TRUE(o.exited) << "signal " << o.signal;
  ASSERT_TRUE(syslog.WaitFor("end: carrier lost, exit code 0")) << syslog.All();
  const std::string pid = std::to_string(run.Pid());
  const std::vector<std::string> expected = {
      "quibbet[" + pid + "]: log: 1 earlier line dropped: the log did not take them at once",
      "quibbet[" + pid + "]: end: carrier lost, exit code 0",
  };
  ASSERT_EQ(syslog.Received().size(), expected.size()) << syslog.All();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string& d = syslog.Received()[i];
    // "<14>Dec 25 05:54:10 quibbet[...": a priority, then the stamp.
    const std::size_t stamp = d.find('>') + 1;
    EXPECT_EQ(d.substr(0, 1), "<") << d;
    EXPECT_EQ(d.substr(stamp + 15, 9), " quibbet[") << d;
    EXPECT_EQ(d.substr(d.size() - std::min(d.size(), expected[i].size())), expected[i]) << syslog.All();
  }
}

// QUIBBET_LOG naming the caller's own line would put sysop messages on the
// caller's screen: it is refused, the log goes to syslog, and a local run
// also says so on stderr once.
TEST(Log, LogFileThatIsTheCallersLineIsRefused) {
  struct Case {
    const char* name;
    Stdio stdio;
    bool remote;
    const char* log;
  };
  const Case cases[] = {
      {"/dev/stdout on pipes", Stdio::kPipes, true, "/dev/stdout"},
      {"/proc/self/fd/1 on pipes", Stdio::kPipes, true, "/proc/self/fd/1"},
      {"/dev/stdin on a pty", Stdio::kPty, true, "/dev/stdin"},
      {"/dev/tty on a pty", Stdio::kPty, true, "/dev/tty"},
      {"a local run's /dev/stdout", Stdio::kPty, false, "/dev/stdout"},
  };
  for (const auto& c : cases) {
    PrivateSyslog syslog;
    if (!syslog.Usable()) GTEST_SKIP() << "no private mount namespace here";
    Node node;
    auto run = DoorProcess::On(c.stdio,
                               {.dir = node.Dir(),
                                .args = {c.remote ? node.DropFileArg() : "/L"},
                                .env = {std::string("QUIBBET_LOG=") + c.log},
                                .wrapper = syslog.Wrapper()},
                               {.errors_apart = true});
    if (!c.remote) {
      ASSERT_TRUE(run.WaitFor("Local Login")) << c.name << "\n" << run.Output();
      run.Send("\r");
    }
    ASSERT_TRUE(run.ToAgeWarning()) << c.name << "\n" << run.Output();
    const Outcome o = run.DeclineAndLeave();
    ASSERT_TRUE(o.exited) << c.name << ": signal " << o.signal;
    EXPECT_EQ(o.code, 0) << c.name;
    EXPECT_EQ(run.Output().find("quibbet["), std::string::npos) << c.name << "\n" << run.Output();
    const std::string refused =
        std::string("QUIBBET_LOG=") + c.log + " is the caller's own line; the log goes to syslog instead";
    EXPECT_EQ(run.Errors(), c.remote ? "" : "quibbet: " + refused + "\n") << c.name;
    EXPECT_TRUE(syslog.WaitFor("end: the door finished, exit code 0")) << c.name << "\n" << syslog.All();
    ASSERT_FALSE(syslog.Received().empty()) << c.name;
    EXPECT_NE(syslog.Received().front().find("]: " + refused), std::string::npos) << c.name << "\n" << syslog.All();
    EXPECT_NE(syslog.All().find("]: start: node 1, caller "), std::string::npos) << c.name << "\n" << syslog.All();
  }
}

// A new log file is readable by the sysop's group, not by everyone; the
// umask still has its say.
TEST(Log, NewLogFileIsCreatedForTheOwnerAndGroup) {
  const struct {
    const char* umask;
    mode_t mode;
  } cases[] = {{"022", 0640}, {"000", 0640}, {"077", 0600}};
  for (const auto& c : cases) {
    Node node;
    auto run =
        DoorProcess::OnPipes({.dir = node.Dir(),
                              .env = {node.LogSetting()},
                              .wrapper = {"sh", "-c", std::string("umask ") + c.umask + " && exec \"$0\" \"$@\""}});
    const Outcome o = run.Finish();
    ASSERT_TRUE(o.exited) << c.umask;
    ASSERT_TRUE(node.WaitLog("end: usage screen")) << c.umask;
    struct stat st {};
    ASSERT_EQ(stat(node.LogPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode) << "umask " << c.umask;
  }
}

// A loopback port whose listener's queue is full: a connection there is
// neither refused nor taken, so a connect: link waits.
class FullListener {
 public:
  FullListener() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), size) != 0 || listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
    // A queue of length 0 holds one connection; the next SYN is dropped.
    filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(filler_, reinterpret_cast<const sockaddr*>(&address), size) != 0) port_ = 0;
  }
  ~FullListener() {
    close(filler_);
    close(listener_);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  std::string Setting() const { return "QUIBBET_COM1=connect:127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }

 private:
  int listener_ = -1, filler_ = -1, port_ = 0;
};

// Each signal that asks the door to end, in each place where no caller is
// there yet, ends the run with 255 and a log that names it; a hang-up is a
// hang-up there too.
TEST(Log, SignalsThatEndARunBeforeACallerAreNamed) {
  enum class Where { kLocalRun, kTelnetWait, kConnectWait };
  const struct {
    const char* name;
    Where where;
  } places[] = {
      {"local run", Where::kLocalRun},
      {"telnet wait", Where::kTelnetWait},
      {"connect wait", Where::kConnectWait},
  };
  const struct {
    int sig;
    const char* text;
  } signals[] = {
      {SIGTERM, "termination signal (SIGTERM)"},
      {SIGHUP, "hang-up signal (SIGHUP)"},
      {SIGXCPU, "CPU time limit signal (SIGXCPU)"},
      {SIGPWR, "power failure signal (SIGPWR)"},
  };
  for (const auto& place : places) {
    for (const auto& signal : signals) {
      const std::string name = std::string(place.name) + ", " + signal.text;
      Node node;
      FullListener full;
      ASSERT_NE(full.Port(), 0);
      DoorOptions options{.dir = node.Dir(), .args = {node.DropFileArg()}, .env = {node.LogSetting()}};
      if (place.where == Where::kLocalRun) options.args = {"/L"};
      if (place.where == Where::kTelnetWait) options.telnet = Telnet::kListening;
      if (place.where == Where::kConnectWait) options.env.push_back(full.Setting());
      auto run = DoorProcess::OnPty(options);
      if (place.where == Where::kLocalRun) {
        ASSERT_TRUE(run.WaitFor("Local Login")) << name << "\n" << run.Output();
      }
      ASSERT_TRUE(run.WaitUntilAsleep()) << name;
      run.Signal(signal.sig);
      const Outcome o = run.Finish();
      ASSERT_TRUE(o.exited) << name << ": signal " << o.signal;
      EXPECT_EQ(o.code, 255) << name;
      const std::string log = node.Log();
      EXPECT_NE(log.find(std::string("]: ") + signal.text + ": the run ends\n"), std::string::npos) << name << "\n"
                                                                                                    << log;
      EXPECT_NE(log.find(std::string("]: end: ") + signal.text + ", exit code 255\n"), std::string::npos)
          << name << "\n"
          << log;
      EXPECT_EQ(log.find("Ctrl-Break"), std::string::npos) << name << "\n" << log;
    }
  }
}

// The sysop's Ctrl-C ends the wait for a connect: link at once, as
// anywhere else, whether it comes as SIGINT or as a key at the terminal.
TEST(Log, CtrlCEndsTheConnectWait) {
  const struct {
    const char* name;
    void (*interrupt)(DoorProcess&);
  } cases[] = {
      {"SIGINT", [](DoorProcess& r) { r.Signal(SIGINT); }},
      {"Ctrl-C at the terminal", [](DoorProcess& r) { r.Send("\x03"); }},
  };
  for (const auto& c : cases) {
    Node node;
    FullListener full;
    ASSERT_NE(full.Port(), 0);
    auto run = DoorProcess::OnPty(
        {.dir = node.Dir(), .args = {node.DropFileArg()}, .env = {node.LogSetting(), full.Setting()}});
    ASSERT_TRUE(run.WaitUntilAsleep()) << c.name;
    c.interrupt(run);
    const Outcome o = run.Finish();
    ASSERT_TRUE(o.exited) << c.name << ": signal " << o.signal;
    EXPECT_EQ(o.code, 255) << c.name << "\n" << node.Log();
    EXPECT_NE(node.Log().find("]: end: Ctrl-Break at the local keyboard, exit code 255\n"), std::string::npos)
        << c.name << "\n"
        << node.Log();
  }
}

// A link that cannot be had ends the door with 78; the call had started,
// so the log has its start line first, as for any call.
TEST(Log, LinkThatCannotBeHadFollowsTheStartLine) {
  int unheard = 0;
  const int held = door_testing::PortNobodyListensOn(unheard);
  ASSERT_GE(held, 0);
  Node node;
  const std::string setting = "connect:127.0.0.1:" + std::to_string(unheard);
  auto run = DoorProcess::OnPipes(
      {.dir = node.Dir(), .args = {node.DropFileArg()}, .env = {node.LogSetting(), "QUIBBET_COM1=" + setting}});
  const Outcome o = run.Finish();
  close(held);
  ASSERT_TRUE(o.exited) << "signal " << o.signal;
  EXPECT_EQ(o.code, 78);
  const std::string log = node.Log();
  const std::size_t start = log.find(
      "]: start: node 1, caller \"Jane Caller\", emulation ANSI, link COM1 at 38400 "
      "baud, no FOSSIL driver\n");
  const std::size_t end =
      log.find("]: end: QUIBBET_COM1=" + setting + ": cannot connect to 127.0.0.1:" + std::to_string(unheard) +
               ": Connection refused, exit code 78\n");
  ASSERT_NE(start, std::string::npos) << log;
  ASSERT_NE(end, std::string::npos) << log;
  EXPECT_LT(start, end) << log;
}

// The end line is the log's last, and the last screen comes before it: a
// hang-up signal that comes as the end line is written (a BBS that kills
// the door's terminal as soon as its socket closes) is not logged after it.
TEST(Log, NothingIsLoggedAfterTheEndLine) {
  for (const bool log_screen : {false, true}) {
    Node node;
    std::vector<std::string> env = {node.LogSetting()};
    if (log_screen) env.emplace_back("QUIBBET_LOG_SCREEN=1");
    // The second open of the log is the end line's: SIGHUP comes with it.
    auto run = DoorProcess::OnPipes({.dir = node.Dir(),
                                     .args = {node.DropFileArg()},
                                     .env = env,
                                     .wrapper = {"/usr/bin/strace", "-qq", "-o", "/dev/null", "-P", node.LogPath(),
                                                 "-e", "trace=openat", "-e", "inject=openat:signal=SIGHUP:when=2"}});
    ASSERT_TRUE(run.ToAgeWarning()) << run.Output();
    const Outcome o = run.DeclineAndLeave();
    ASSERT_TRUE(o.exited) << "signal " << o.signal;
    const std::string log = node.Log();
    const std::string last = "]: end: the door finished, exit code 0\n";
    ASSERT_GE(log.size(), last.size()) << log;
    EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
    EXPECT_EQ(log.find("]: screen: ") != std::string::npos, log_screen) << log;
  }
}

// A name look-up that hangs (a DNS server that never answers) holds the
// door where no signal can end it in good order: the grace period ends it,
// and the log still has its start line and one end line.
TEST(Log, EndThroughTheGracePeriodIsLogged) {
  Node node;
  node.Write("resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
  node.Write("nsswitch.conf", "hosts: dns\n");
  // In a network namespace of its own the door holds the name server's
  // port itself, and never answers.
  std::vector<std::string> wrapper = Unshare({"--mount", "--net"});
  wrapper.insert(wrapper.end(),
                 {"/usr/bin/python3", "-c",
                  "import fcntl, os, socket, struct, subprocess, sys\n"
                  "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                  "fcntl.ioctl(s, 0x8914, struct.pack('16sh', b'lo', 0x1 | 0x8 | 0x40))  # lo up\n"
                  "s.bind(('127.0.0.1', 53))\n"
                  "s.set_inheritable(True)\n"
                  "for f in ('resolv.conf', 'nsswitch.conf'):\n"
                  "    subprocess.run(['mount', '--bind', sys.argv[1] + '/' + f, '/etc/' + f], check=True)\n"
                  "os.execv(sys.argv[2], sys.argv[2:])\n",
                  node.Dir()});
  std::vector<std::string> check = wrapper;
  check.emplace_back("/bin/true");
  if (std::system((ShellWords(check) + ">/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "no private network and mount namespace here";
  auto run = DoorProcess::OnPipes({.dir = node.Dir(),
                                   .args = {node.DropFileArg()},
                                   .env = {node.LogSetting(), "QUIBBET_COM1=connect:bbs.example.org:23"},
                                   .wrapper = wrapper});
  ASSERT_TRUE(run.WaitUntilAsleep(true));
  run.Signal(SIGTERM);
  const Outcome o = run.Finish();
  ASSERT_FALSE(o.exited);
  EXPECT_EQ(o.signal, SIGTERM);
  EXPECT_EQ(run.Errors(), "");
  const std::string pid = std::to_string(run.Pid());
  const std::string log = node.Log();
  const std::size_t start = log.find("quibbet[" + pid + "]: start: node 1, caller \"Jane Caller\"");
  const std::size_t end = log.find("quibbet[" + pid +
                                   "]: end: termination signal (SIGTERM), no orderly end within 2 s: the door dies "
                                   "of the signal\n");
  ASSERT_NE(start, std::string::npos) << log;
  ASSERT_NE(end, std::string::npos) << log;
  EXPECT_LT(start, end) << log;
  EXPECT_EQ(log.find("]: end: "), log.rfind("]: end: ")) << "one end line\n" << log;
}

}  // namespace
