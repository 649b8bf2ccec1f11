// The real door on every transport a caller can come by: stdin/stdout as a
// pipe pair, a pty or a socket (what a BBS hands a door), its own telnet
// listener on 127.0.0.1, a serial device (a pty stands in for the line),
// the caller's telnet socket passed down by a DOOR32.SYS handle (as
// Synchronet does), and a connection the door makes to a port where the
// BBS waits (as ENiGMA's socket doors do). Each plays a whole session answered by a script, and ends on a
// hang-up in the middle. Every wait is bounded; none is timed.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>

#include "testing/door_process.h"
#include "testing/dropfiles.h"

namespace {

using door_testing::ConnectWhenListening;
using door_testing::DoorOptions;
using door_testing::DoorProcess;
using door_testing::kWaitSeconds;
using door_testing::Node;
using door_testing::NowMs;
using door_testing::Outcome;
using door_testing::ReadUntilShown;
using door_testing::Stdio;
using door_testing::Telnet;

// kTelnetListening: the door listens, and a client of the test's choosing
// connects. kHandedSocket: the test is the caller on a real TCP connection
// whose other end the door gets as descriptor kHandedFd, named in a
// DOOR32.SYS. kConnectOut: the test listens and the door connects to it.
// kHandedSerial: a pty's slave end handed down the same way, comm type 1.
enum class Transport {
  kPipe,
  kPty,
  kSocketPair,
  kTelnet,
  kTelnetListening,
  kSerialPty,
  kHandedSocket,
  kHandedSerial,
  kConnectOut,
};

// Synchronet dup()s the caller's socket into the door above its stdio.
constexpr int kHandedFd = 5;

// A socket door's DOOR32.SYS for an ANSI caller on node 1.
std::string SocketDoor32(const std::string& handle, const std::string& baud, const char* line_end) {
  Door32Values v;
  v.comm_type = "2";
  v.handle = handle;
  v.baud = baud;
  v.real_name = "Jane Caller";
  v.alias = "Jane";
  v.minutes = "60";
  v.emulation = "1";
  v.node = "1";
  return Door32File(v, line_end);
}

// As Synchronet writes it for a native socket door: LF line ends, the
// dup'ed socket's number.
std::string SynchronetDoor32(int fd) { return SocketDoor32(std::to_string(fd), "115200", "\n"); }

// A DOOR32.SYS for a serial caller whose line the BBS hands down.
std::string SerialDoor32(int fd) {
  Door32Values v;
  v.comm_type = "1";
  v.handle = std::to_string(fd);
  v.real_name = "Jane Caller";
  return Door32File(v, "\r\n");
}

// As ENiGMA writes it for a socket door: no descriptor (-1), CR LF.
std::string EnigmaDoor32() { return SocketDoor32("-1", "57600", "\r\n"); }

// Takes one connection on listener, waiting up to kWaitSeconds; -1 if none.
int AcceptWithin(int listener) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, kWaitSeconds * 1000) <= 0) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The door on one transport, and the test as its caller; optionally under
// an address-space limit (RLIMIT_AS) in bytes.
class Call : public DoorProcess {
 public:
  Call(Transport transport, Node& node, std::vector<std::string> env = {}, rlim_t address_space = 0)
      : DoorProcess(StdioOf(transport), How(transport, node, std::move(env), address_space), true),
        transport_(transport) {
    int caller = -1, line = -1, listener = -1;
    switch (transport) {
      case Transport::kSerialPty:
        EXPECT_EQ(openpty(&caller, &line, nullptr, nullptr, nullptr), 0);
        Options().env.push_back(std::string("QUIBBET_COM1=serial:") + ptsname(caller));
        serial_slave_ = line;  // kept open: its modes can be read while the door runs
        break;
      case Transport::kHandedSocket:
        EXPECT_TRUE(door_testing::TcpPair(caller, line));
        break;
      case Transport::kHandedSerial:
        EXPECT_EQ(openpty(&caller, &line, nullptr, nullptr, nullptr), 0);
        break;
      case Transport::kConnectOut: {
        int port = 0;
        listener = door_testing::ListenOnLoopback(port);
        EXPECT_GE(listener, 0);
        Options().env.push_back("QUIBBET_COM1=connect:127.0.0.1:" + std::to_string(port));
        break;
      }
      default:
        break;
    }
    // The BBS keeps no copy of the caller's end the door has: the door's
    // close is the caller's.
    if (transport == Transport::kHandedSocket || transport == Transport::kHandedSerial)
      Options().handed = {{line, kHandedFd}};
    Start();
    if (listener >= 0) {
      caller = AcceptWithin(listener);
      close(listener);
    }
    if (caller >= 0) AdoptCaller(caller);
  }
  ~Call() { CloseFd(serial_slave_); }

  bool Connected() const { return Caller() >= 0 || transport_ == Transport::kTelnetListening; }
  int Slave() const { return serial_slave_; }
  // Whether the door's stderr is a file of its own (not the caller's pty).
  bool SeparateErrors() const { return transport_ != Transport::kPty; }

 private:
  // What the door has on its stdio and whether it listens; the others
  // find their caller another way, with stdio headless.
  struct Line {
    Transport transport;
    Stdio stdio;
    Telnet telnet;
  };
  static constexpr Line kLines[] = {
      {Transport::kPipe, Stdio::kPipes, Telnet::kNo},
      {Transport::kPty, Stdio::kPty, Telnet::kNo},
      {Transport::kSocketPair, Stdio::kSocketPair, Telnet::kNo},
      {Transport::kTelnet, Stdio::kHeadless, Telnet::kCaller},
      {Transport::kTelnetListening, Stdio::kHeadless, Telnet::kListening},
  };
  static Stdio StdioOf(Transport transport) {
    for (const Line& line : kLines)
      if (line.transport == transport) return line.stdio;
    return Stdio::kHeadless;
  }
  static DoorOptions How(Transport transport, Node& node, std::vector<std::string> env, rlim_t address_space) {
    DoorOptions how{.dir = node.Dir(), .args = {}, .env = std::move(env)};
    how.rows = how.cols = 0;
    if (address_space != 0) how.limits = {{RLIMIT_AS, address_space}};
    for (const Line& line : kLines)
      if (line.transport == transport) how.telnet = line.telnet;
    how.telnet_wire = transport == Transport::kHandedSocket;
    const std::string door32 = transport == Transport::kHandedSocket   ? SynchronetDoor32(kHandedFd)
                               : transport == Transport::kHandedSerial ? SerialDoor32(kHandedFd)
                               : transport == Transport::kConnectOut   ? EnigmaDoor32()
                                                                       : "";
    // A test that wrote its own drop file keeps it.
    if (!door32.empty() && node.DropFileArg().find("/DOOR.SYS") != std::string::npos)
      node.UseDropFile("DOOR32.SYS", door32);
    how.args = {node.DropFileArg()};
    return how;
  }

  Transport transport_;
  int serial_slave_ = -1;
};

struct TransportCase {
  const char* name;
  Transport transport;
};
const TransportCase kTransports[] = {
    {"Pipe", Transport::kPipe},     {"Pty", Transport::kPty},           {"SocketPair", Transport::kSocketPair},
    {"Telnet", Transport::kTelnet}, {"SerialOnPty", Transport::kSerialPty},
    {"Door32Socket", Transport::kHandedSocket}, {"Door32Serial", Transport::kHandedSerial},
    {"ConnectOut", Transport::kConnectOut},
};

class OnTransport : public testing::TestWithParam<TransportCase> {};

std::string QuestionPrompt(int n) { return "Question #" + std::to_string(n) + " of 50"; }

// ESC at the score: the exit screen, whose key ends the door with 0.
void LeaveAtTheScore(Call& call) {
  call.Send("\x1b");
  const Outcome o = call.LeaveFromExitScreen();
  ASSERT_TRUE(o.exited) << "signal " << o.signal;
  EXPECT_EQ(o.code, 0) << call.Errors();
  EXPECT_EQ(call.Errors().find("Lost Carrier"), std::string::npos) << call.Errors();
}

TEST_P(OnTransport, WholeSessionAnsweredByAScript) {
  Node node;
  Call call(GetParam().transport, node);
  ASSERT_TRUE(call.Connected());
  ASSERT_TRUE(call.ToAgeWarning()) << call.Shown();
  ASSERT_TRUE(call.AgreeToAgeWarning()) << call.Shown();
  call.Send("n");
  for (int q = 1; q <= 50; ++q) {
    ASSERT_TRUE(call.WaitForNext(QuestionPrompt(q))) << call.Shown();
    call.Send(q % 5 == 0 ? "Y" : "N");  // 40 of 50 answered N: 80 percent
  }
  ASSERT_TRUE(call.WaitForNext("Your purity score is: 80 percent.")) << call.Shown();
  LeaveAtTheScore(call);
}

struct HangUpCase {
  const char* name;
  void (*hang_up)(Call&);
};
const HangUpCase kHangUps[] = {
    {"the line closes", [](Call& c) { c.HangUp(); }},
    {"SIGHUP from the BBS", [](Call& c) { c.Signal(SIGHUP); }},
    {"SIGTERM from the BBS", [](Call& c) { c.Signal(SIGTERM); }},
};

TEST_P(OnTransport, HangUpInTheMiddleEndsTheDoor) {
  for (const HangUpCase& h : kHangUps) {
    Node node;
    Call call(GetParam().transport, node, {node.LogSetting()});
    ASSERT_TRUE(call.Connected()) << h.name;
    ASSERT_TRUE(call.ToAgeWarning()) << h.name << "\n" << call.Shown();
    call.Send("YN");
    for (int q = 1; q < 10; ++q) {
      ASSERT_TRUE(call.WaitForNext(QuestionPrompt(q))) << h.name << "\n" << call.Shown();
      call.Send("N");
    }
    ASSERT_TRUE(call.WaitForNext(QuestionPrompt(10))) << h.name;
    h.hang_up(call);
    const Outcome o = call.Finish();
    ASSERT_TRUE(o.exited) << h.name << ": signal " << o.signal << " (or still running)";
    EXPECT_EQ(o.code, 0) << h.name;
    if (call.SeparateErrors()) {
      EXPECT_EQ(call.Errors(), "") << h.name;
    }
    EXPECT_NE(node.Log().find("]: end: carrier lost, exit code 0\n"), std::string::npos) << h.name << "\n"
                                                                                        << node.Log();
  }
}

// A key from the caller's terminal is one key, however it comes: cursor
// and function keys as SyncTERM, PuTTY and xterm send them are the PC's
// extended keys (no prompt takes them), each sent with an answer right
// after it; answers typed ahead in one burst are each taken; the up arrow
// at the score is no ESC; a lone ESC is still ESC.
TEST_P(OnTransport, CallersCursorAndFunctionKeysAreOneKeyEach) {
  const std::string keys[] = {
      "\x1bOQ",  // xterm F2: its Q must not quit
      "\x1b[12~", "\x1b[A",  "\x1b[B",  "\x1b[C",  "\x1b[D", "\x1b[11~", "\x1b[1~", "\x1b[4~",
      "\x1bOP",   "\x1bOR",  "\x1bOS",  "\x1b[H",  "\x1b[F", "\x1bOH",   "\x1bOF",  "\x1b[13~",
      "\x1b[14~", "\x1b[2~", "\x1b[3~", "\x1b[5~", "\x1b[V", "\x1b[K",   "\x1b[@",  "\x1b[21~",
      "\x1b",  // ESC alone, and after its wait the answer: two keys
  };
  Node node;
  Call call(GetParam().transport, node);
  ASSERT_TRUE(call.Connected());
  ASSERT_TRUE(call.ToAgeWarning()) << call.Shown();
  ASSERT_TRUE(call.AgreeToAgeWarning()) << call.Shown();
  call.Send("n");
  int q = 1;
  for (const std::string& key : keys) {
    ASSERT_TRUE(call.WaitForNext(QuestionPrompt(q))) << "before " << q << ": " << door_testing::Visible(key) << "\n"
                                                     << call.Shown();
    if (key == "\x1b") {
      // ESC and a key at once are Alt with it: the answer comes later.
      call.Send(key);
      ASSERT_TRUE(call.StillRunningAfter(500));
      call.Send("N");
    } else {
      call.Send(key + "N");
    }
    ++q;
  }
  // The rest typed ahead at once: 4 Y and 20 N, so 46 N in all.
  ASSERT_TRUE(call.WaitForNext(QuestionPrompt(q))) << call.Shown();
  call.Send("YYYY" + std::string(50 - q - 3, 'N'));
  ASSERT_TRUE(call.WaitForNext("Your purity score is: 92 percent.")) << call.Shown();
  // Up, then space: the test again.
  call.Send("\x1b[A ");
  ASSERT_TRUE(call.WaitForNext(QuestionPrompt(1))) << call.Shown();
  call.Send(std::string(50, 'N'));
  ASSERT_TRUE(call.WaitForNext("Your purity score is: 100 percent.")) << call.Shown();
  call.Send("\x1b");
  ASSERT_TRUE(call.WaitForNext("Press any key")) << call.Shown();
  call.Send("\x1b[B");  // one key: the exit screen's any key
  const Outcome o = call.Finish();
  ASSERT_TRUE(o.exited) << "signal " << o.signal;
  EXPECT_EQ(o.code, 0) << call.Errors();
  EXPECT_EQ(call.Errors().find("Lost Carrier"), std::string::npos) << call.Errors();
}

// What a caller's terminal sends besides keys, and the Alt keys SyncTERM,
// xterm and PuTTY send as ESC and a key, answer nothing: a key sequence
// too long for a key and OSC, DCS, SOS, PM and APC strings go whole (the
// letters in them included), Alt+N at the age warning does not leave,
// Alt+N, Alt+Y and Alt+Q at a question do not answer, and Alt+Q at the
// score does not end the door. A lone ESC still opens the exit screen.
TEST_P(OnTransport, CallersAltKeysAndTerminalStringsAnswerNothing) {
  // Each is sent with an answer right after it: Y in the first run, whose
  // other answers are Y too, so any N that leaks raises its 0 percent; N
  // in the second, all N, where a leaked Y moves the last N onto the score
  // screen. A leaked Q ends the door.
  const std::vector<std::string> runs[] = {
      {"\x1b[1;1;1;1;1;1;1;1;1Q", "\x1b[1;1;1;1;1;1;1;1;1N", "\x1bO1;1;1;1;1;1;1;1;1N", "\x1b]0;Quit\x07",
       "\x1b]2;No\x1b\\", "\x1bPNo;Quit\x1b\\", "\x1bXNo\x1b\\", "\x1b^No\x07", "\x1b_No\x1b\\", "\x1bn", "\x1bN",
       "\x1bq", "\x1b\x1b[A", "\x1b\x1b[6~"},
      {"\x1b[1;1;1;1;1;1;1;1;1Y", "\x1b]0;Yes\x07", "\x1bPYes\x1b\\", "\x1by", "\x1bY", "\x1b\x1bOQ"},
  };
  const char answers[] = {'Y', 'N'};
  Node node;
  Call call(GetParam().transport, node);
  ASSERT_TRUE(call.Connected());
  ASSERT_TRUE(call.ToAgeWarning()) << call.Shown();
  call.Send("\x1bny");  // Alt+N, then Y
  ASSERT_TRUE(call.WaitForNext("Do you want instructions?")) << call.Shown();
  call.Send("n");
  for (int run = 0; run < 2; ++run) {
    int q = 1;
    for (const std::string& bytes : runs[run]) {
      ASSERT_TRUE(call.WaitForNext(QuestionPrompt(q)))
          << "run " << run << ", before " << door_testing::Visible(bytes) << "\n"
          << call.Shown();
      call.Send(bytes + answers[run]);
      ++q;
    }
    ASSERT_TRUE(call.WaitForNext(QuestionPrompt(q))) << call.Shown();
    call.Send(std::string(51 - q, answers[run]));
    ASSERT_TRUE(call.WaitForNext(run == 0 ? "Your purity score is: 0 percent." : "Your purity score is: 100 percent."))
        << "run " << run << "\n"
        << call.Shown();
    // Alt+Q, then SPACE: the test again.
    if (run == 0) call.Send("\x1bq ");
  }
  LeaveAtTheScore(call);  // a lone ESC, then the exit screen's key
}

// A Ctrl-J typed a while after Enter is a key of its own (an Enter too),
// not the rest of the first: where QUESTION.DAT is missing, the warning
// the first Enter leads to takes it as its key.
TEST_P(OnTransport, CtrlJAfterEnterIsAKeyOfItsOwn) {
  Node node;
  ASSERT_EQ(unlink((node.Dir() + "/QUESTION.DAT").c_str()), 0);
  Call call(GetParam().transport, node);
  ASSERT_TRUE(call.Connected());
  ASSERT_TRUE(call.ToAgeWarning()) << call.Shown();
  call.Send("yy");
  ASSERT_TRUE(call.WaitForNext("Press ENTER to continue")) << call.Shown();
  call.Send("\r");
  ASSERT_TRUE(call.WaitForNext("QUESTION.DAT")) << call.Shown();
  ASSERT_TRUE(call.WaitForNext("Press any key")) << call.Shown();
  ASSERT_TRUE(call.StillRunningAfter(1000)) << "a lone CR is one key";
  call.Send("\n");
  const Outcome o = call.Finish();
  ASSERT_TRUE(o.exited) << "the Ctrl-J was lost: signal " << o.signal << " (or still running)";
  EXPECT_EQ(o.code, 0) << call.Errors();
}

INSTANTIATE_TEST_SUITE_P(Transports, OnTransport, testing::ValuesIn(kTransports),
                         [](const testing::TestParamInfo<TransportCase>& p) { return p.param.name; });

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer reserves terabytes of address space and holds freed memory
// back for a while: memory is measured in the normal build only, where the
// flood is long enough to show growth. The sanitized door reads slowly,
// and what a socket holds back has to be read before the answer.
constexpr bool kMemoryMeasured = false;
constexpr std::size_t kFloodBytes = std::size_t{2} << 20;
#else
constexpr bool kMemoryMeasured = true;
constexpr std::size_t kFloodBytes = std::size_t{16} << 20;
#endif
// A door at a prompt, whatever it is sent, stays below this peak RSS.
constexpr long kPeakKibBound = 8 * 1024;

// Bytes a caller floods a prompt with that answer nothing: random, never
// Y or N (nor ESC, which may start a key sequence, nor the telnet IAC).
std::function<std::string()> NonAnswers() {
  auto random = std::make_shared<std::mt19937>(12);
  return [random] {
    std::string chunk;
    while (chunk.size() < 65536) {
      const char c = static_cast<char>((*random)() & 0xFF);
      if (std::string_view("yYnN\x1b\xff", 6).find(c) == std::string_view::npos) chunk += c;
    }
    return chunk;
  };
}

struct FloodCase {
  const char* name;
  Transport transport;
  rlim_t address_space;  // 0: no limit
};
const FloodCase kFloods[] = {
    {"Pipe", Transport::kPipe, 0},
    {"Pty", Transport::kPty, 0},
    {"Telnet", Transport::kTelnet, 0},
    {"SerialOnPty", Transport::kSerialPty, 0},
    {"PipeIn32MiBOfAddressSpace", Transport::kPipe, rlim_t{32} << 20},
};

class Flooded : public testing::TestWithParam<FloodCase> {};

// A caller floods the age prompt at full speed with bytes that answer
// nothing: the door keeps only what it has not used yet, so it stays small
// (and fits a small address space), and takes the first real answer.
TEST_P(Flooded, CallerFloodLeavesTheDoorSmallAndAnswering) {
  const FloodCase& c = GetParam();
  Node node;
  Call call(c.transport, node, {}, kMemoryMeasured ? c.address_space : 0);
  ASSERT_TRUE(call.Connected());
  ASSERT_TRUE(call.ToAgeWarning()) << call.Shown();
  const std::size_t sent = call.Flood(kFloodBytes, 20000, NonAnswers());
  if (kMemoryMeasured) {
    EXPECT_LT(call.PeakKib(), kPeakKibBound) << sent << " bytes sent";
  }
  call.Send("N");
  // After what the kernel still holds of the flood.
  ASSERT_TRUE(call.WaitForNext("Press any key", 3 * kWaitSeconds)) << sent << " bytes sent\n" << call.Errors();
  call.Send("x");
  const Outcome o = call.Finish();
  ASSERT_TRUE(o.exited) << "signal " << o.signal;
  EXPECT_EQ(o.code, 0) << call.Errors();
}

INSTANTIATE_TEST_SUITE_P(Floods, Flooded, testing::ValuesIn(kFloods),
                         [](const testing::TestParamInfo<FloodCase>& p) { return p.param.name; });

const std::string kIac = "\xff";
const std::string kSb = "\xfa", kSe = "\xf0";

// Option requests of every kind for random options, at full speed.
std::function<std::string()> OptionStorm() {
  auto random = std::make_shared<std::mt19937>(7);
  return [random] {
    std::string chunk;
    while (chunk.size() < 65536) {
      chunk += kIac;
      chunk += static_cast<char>(0xFB + (*random)() % 4);  // WILL, WONT, DO, DONT
      chunk += static_cast<char>((*random)() & 0xFF);
    }
    return chunk;
  };
}

// A subnegotiation that is never closed, full of N.
std::function<std::string()> EndlessSubnegotiation() {
  auto started = std::make_shared<bool>(false);
  return [started] {
    std::string chunk = *started ? "" : kIac + kSb + "\x18";  // TERMINAL-TYPE
    *started = true;
    return chunk + std::string(65536, 'N');
  };
}

// A compressed stream (COMPRESS2, which the door never agreed to) of one
// N, again and again.
std::function<std::string()> CompressedStream() {
  return [] {
    const std::string one = kIac + kSb + "V" + kIac + kSe + std::string("\x78\x9c\xf3\x03\x00\x00\x4f\x00\x4f", 9);
    std::string chunk;
    while (chunk.size() < 65536) chunk += one;
    return chunk;
  };
}

struct StormCase {
  const char* name;
  std::function<std::string()> (*storm)();
};
const StormCase kStorms[] = {
    {"OptionRequests", OptionStorm},
    {"SubnegotiationNeverClosed", EndlessSubnegotiation},
    {"CompressedStreamNotAgreedTo", CompressedStream},
};

class Stormed : public testing::TestWithParam<StormCase> {};

// A telnet caller with ten seconds left storms the link with protocol
// commands, reading back what the door answers: the call still ends on
// time with the time-up screen, the commands never turn into keys, and
// the door stays small.
TEST_P(Stormed, TelnetStormStillEndsTheCallOnTime) {
  Node node("Have you ever tested question 1?", 10);
  Call call(Transport::kTelnet, node);
  ASSERT_TRUE(call.Connected());
  ASSERT_TRUE(call.ToAgeWarning()) << call.Shown();
  // Until the door hangs up, or a minute.
  call.Flood(~std::size_t{0}, 60000, GetParam().storm());
  const Outcome o = call.Finish();
  ASSERT_TRUE(o.exited) << "signal " << o.signal << " (or still running)";
  EXPECT_EQ(o.code, 0) << call.Errors();
  EXPECT_TRUE(call.WaitForNext("Daily time limit has been exceeded!")) << call.Shown();
  EXPECT_EQ(call.Shown().find("Press any key"), std::string::npos) << "a storm byte was taken as N";
  if (kMemoryMeasured) {
    EXPECT_LT(call.PeakKib(), kPeakKibBound);
  }
}

INSTANTIATE_TEST_SUITE_P(Storms, Stormed, testing::ValuesIn(kStorms),
                         [](const testing::TestParamInfo<StormCase>& p) { return p.param.name; });


// A caller on a modern terminal asks for UTF-8: the PC's line drawing
// arrives as Unicode and no byte above 7Fh is left raw.
TEST(Transport, Utf8CharsetSendsThePcGlyphsAsUnicode) {
  Node node;
  Call call(Transport::kPipe, node, {"QUIBBET_CHARSET=utf8"});
  ASSERT_TRUE(call.ToAgeWarning()) << call.Shown();
  const Outcome o = call.DeclineAndLeave();
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.code, 0);
  EXPECT_NE(call.Shown().find("\u2500\u2500\u2500"), std::string::npos) << "the exit screen's rule, C4h";
  EXPECT_EQ(call.Output().find('\xC4'), std::string::npos);
}

// A setting that cannot work ends the door before anything reaches a
// caller: a line in the log naming it (never on stderr in a remote run),
// and exit code 78.
TEST(Transport, UnusableLinkSettingEndsTheDoorBeforeAnythingIsSent) {
  // A port someone already listens on.
  int port = 0;
  const int busy = door_testing::ListenOnLoopback(port);
  ASSERT_GE(busy, 0);
  const std::string busy_port = std::to_string(port);

  const struct {
    const char* name;
    std::string setting;
    const char* message;
  } cases[] = {
      {"unknown kind", "QUIBBET_COM1=modem", "QUIBBET_COM1=modem: not a link"},
      {"relative device", "QUIBBET_COM1=serial:ttyS0", "full path"},
      {"serial option", "QUIBBET_COM1=serial:/dev/ttyS0,fast", "unknown serial option \"fast\""},
      {"port out of range", "QUIBBET_COM1=telnet:70000", "TCP port from 1 to 65535"},
      {"not an address", "QUIBBET_COM1=telnet:example.org:23", "not an IP address"},
      {"charset", "QUIBBET_CHARSET=latin1", "QUIBBET_CHARSET=latin1: use cp437 or utf8"},
      {"port zero", "QUIBBET_COM0=stdio", "QUIBBET_COM0: not a port"},
      {"a port the drop file does not use", "QUIBBET_COM7=telnet:0", "QUIBBET_COM7=telnet:0"},
      {"no such device", "QUIBBET_COM1=serial:/dev/quibbet-no-such-tty",
       "QUIBBET_COM1=serial:/dev/quibbet-no-such-tty: /dev/quibbet-no-such-tty: No such file or directory"},
      {"not a serial device", "QUIBBET_COM1=serial:/dev/null", "/dev/null: not a serial device"},
      {"address in use", "QUIBBET_COM1=telnet:127.0.0.1:" + busy_port, "Address already in use"},
  };
  for (const auto& c : cases) {
    Node node;
    Call call(Transport::kPipe, node, {c.setting, node.LogSetting()});
    const Outcome o = call.Finish();
    ASSERT_TRUE(o.exited) << c.name;
    EXPECT_EQ(o.code, 78) << c.name << "\n" << node.Log();
    const std::string log = node.Log();
    const std::size_t at = log.find("]: end: ");
    EXPECT_NE(at, std::string::npos) << c.name << "\n" << log;
    EXPECT_NE(log.find(c.message, at), std::string::npos) << c.name << "\n" << log;
    EXPECT_NE(log.find(", exit code 78\n", at), std::string::npos) << c.name << "\n" << log;
    EXPECT_EQ(call.Errors(), "") << c.name;
    EXPECT_EQ(call.Output(), "") << c.name;
  }
  close(busy);
}

// The serial line while the door has it: raw 8N1 with RTS/CTS, the
// device's own rate kept; afterwards the line is as it was.
TEST(Transport, SerialLineModesWhileTheDoorRunsAndAfter) {
  Node node;
  Call call(Transport::kSerialPty, node);
  termios before{};
  ASSERT_EQ(tcgetattr(call.Slave(), &before), 0);
  ASSERT_TRUE(call.ToAgeWarning()) << call.Shown();
  termios during{};
  ASSERT_EQ(tcgetattr(call.Slave(), &during), 0);
  EXPECT_EQ(during.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(during.c_oflag & OPOST, 0u);
  EXPECT_NE(during.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(during.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(cfgetospeed(&during), cfgetospeed(&before));
  const Outcome o = call.DeclineAndLeave();
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.code, 0);
  termios after{};
  ASSERT_EQ(tcgetattr(call.Slave(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

}  // namespace

namespace {

// A real telnet client, run by the test as a caller would: inetutils
// telnet on a pty of its own (it wants a terminal), socat on pipes, where
// the telnet commands it shows are left out of what it shows.
DoorProcess Client(const std::vector<std::string>& argv, bool on_pty) {
  DoorOptions how;
  how.program = argv[0];
  how.args.assign(argv.begin() + 1, argv.end());
  how.rows = how.cols = 0;
  how.telnet_wire = !on_pty;
  return DoorProcess::On(on_pty ? Stdio::kPty : Stdio::kPipes, how);
}

const char kFirstQuestion[] = "Is \xff a byte?";

// socat shows the wire as it is: the options the door asks for, FFh in
// the door's output doubled; FFh and CR NUL from the caller arrive as
// one key each.
TEST(Transport, TelnetDoorWithSocatAsTheClient) {
  Node node(kFirstQuestion);
  Call door(Transport::kTelnetListening, node);
  auto socat =
      Client({"socat", "-", "TCP:127.0.0.1:" + std::to_string(door.Port()) + ",retry=400,interval=0.05"}, false);
  ASSERT_TRUE(socat.ToAgeWarning()) << socat.Output();
  EXPECT_EQ(socat.Output().find("\xff\xfb\x01\xff\xfb\x03\xff\xfb"), 0u) << "WILL ECHO, WILL SGA, WILL BINARY first";
  socat.Send("\xff\xffY");
  ASSERT_TRUE(socat.WaitForNext("Do you want instructions?"));
  socat.Send("Y");
  ASSERT_TRUE(socat.WaitForNext("Press ENTER to continue"));
  socat.Send(std::string("\r") + '\0');
  ASSERT_TRUE(socat.WaitForNext("Question #1 of 50")) << "CR NUL is Enter";
  ASSERT_TRUE(socat.WaitForNext("Is \xff a byte?"));
  EXPECT_NE(socat.Output().find("Is \xff\xff a byte?"), std::string::npos) << "IAC doubled on the wire";
  socat.Send("Q");
  ASSERT_TRUE(socat.WaitForNext("Press any key"));
  socat.Send("x");
  const Outcome o = door.Finish();
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.code, 0) << door.Errors();
  EXPECT_TRUE(socat.Finish().exited) << "the door hangs up when it ends";
}

// A port scan or a health check before the caller: connections that go
// again having sent nothing but option negotiation are no call; the door
// listens on and the caller after them plays.
TEST(Transport, TelnetConnectionsThatOnlyLookAreNoCall) {
  Node node;
  Call door(Transport::kTelnetListening, node);
  ASSERT_TRUE(door_testing::ListensOn(door.Pid(), door.Port()));
  const struct {
    const char* name;
    void (*before_close)(int fd);
  } probes[] = {
      {"connects and closes", [](int) {}},
      {"connects and resets", [](int fd) {
         const linger reset{1, 0};
         setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
       }},
      {"takes the options, agrees and closes", [](int fd) {
         std::string wire;
         const std::int64_t end = NowMs() + kWaitSeconds * 1000;
         while (wire.size() < 18 && NowMs() < end && door_testing::ReadSome(fd, wire, 100)) {
         }
         const std::string agree = "\xff\xfd\x01\xff\xfd\x03\xff\xfb\x1f\xff\xfa\x1f" + std::string("\x00\x50\x00\x18", 4) +
                                   "\xff\xf0";
         EXPECT_EQ(write(fd, agree.data(), agree.size()), static_cast<ssize_t>(agree.size()));
       }},
  };
  for (const auto& probe : probes) {
    const int fd = ConnectWhenListening(door.Port());
    ASSERT_GE(fd, 0) << probe.name << ": the door no longer listens\n" << door.Errors();
    probe.before_close(fd);
    close(fd);
  }
  const int caller = ConnectWhenListening(door.Port());
  ASSERT_GE(caller, 0) << "the door no longer listens";
  std::string wire;
  ASSERT_TRUE(ReadUntilShown(caller, wire, "Press Y to continue", true)) << wire;
  ASSERT_EQ(write(caller, "N", 1), 1);
  ASSERT_TRUE(ReadUntilShown(caller, wire, "Press any key", true)) << wire;
  ASSERT_EQ(write(caller, "x", 1), 1);
  const Outcome o = door.Finish();
  close(caller);
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.code, 0) << door.Errors();
}

// inetutils telnet, as a caller types into it: the whole test, Enter from
// the client's keyboard, FFh shown once.
TEST(Transport, TelnetDoorWithATelnetClient) {
  Node node(kFirstQuestion);
  Call door(Transport::kTelnetListening, node);
  ASSERT_TRUE(door_testing::ListensOn(door.Pid(), door.Port()));
  auto telnet = Client({"telnet", "-8", "127.0.0.1", std::to_string(door.Port())}, true);
  ASSERT_TRUE(telnet.ToAgeWarning()) << telnet.Output();
  ASSERT_TRUE(telnet.AgreeToAgeWarning());
  telnet.Send("y");
  ASSERT_TRUE(telnet.WaitForNext("Press ENTER to continue"));
  telnet.Send("\r");
  ASSERT_TRUE(telnet.WaitForNext("Question #1 of 50")) << "the client's Enter";
  ASSERT_TRUE(telnet.WaitForNext("Is \xff a byte?")) << telnet.Output();
  telnet.Send("n");
  for (int q = 2; q <= 50; ++q) {
    ASSERT_TRUE(telnet.WaitForNext(QuestionPrompt(q))) << telnet.Output();
    telnet.Send("n");
  }
  ASSERT_TRUE(telnet.WaitForNext("Your purity score is: 100 percent."));
  telnet.Send("\x1b");
  ASSERT_TRUE(telnet.WaitForNext("Press any key"));
  telnet.Send(" ");
  const Outcome o = door.Finish();
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.code, 0) << door.Errors();
  ASSERT_TRUE(telnet.WaitForNext("Connection closed by foreign host")) << "the door hangs up when it ends";
  telnet.Finish();
}

}  // namespace

namespace {

// A stand-alone telnet door started at the sysop's terminal waits in its
// start for a caller, with the local screen up; the sysop can still stop
// it, and the terminal comes back as it was.
TEST(Transport, TelnetDoorWaitingForACallerCanBeStopped) {
  const struct {
    const char* name;
    bool ctrl_c;  // else SIGTERM
  } cases[] = {{"Ctrl-C at the local keyboard", true}, {"SIGTERM", false}};
  for (const auto& c : cases) {
    Node node;
    auto door = DoorProcess::OnPty({.dir = node.Dir(),
                                    .args = {node.DropFileArg()},
                                    .telnet = Telnet::kListening,
                                    .telnet_setting = "telnet:",
                                    .rows = 25,
                                    .cols = 80});
    EXPECT_TRUE(door.WaitFor("Initializing Fossil")) << c.name;
    if (c.ctrl_c) {
      door.Send("\x03");
    } else {
      door.Signal(SIGTERM);
    }
    const Outcome o = door.Finish();
    ASSERT_TRUE(o.exited) << c.name;
    EXPECT_EQ(o.code, 255) << c.name;
    const termios before = door.Before(), after = door.Now();
    EXPECT_EQ(after.c_lflag, before.c_lflag) << c.name;
    EXPECT_EQ(after.c_iflag, before.c_iflag) << c.name;
  }
}

// After the instructions an arrow key is "any other key": the exit screen
// shows and waits for its own key, which the arrow's bytes do not give.
TEST(Transport, ArrowAfterTheInstructionsShowsTheExitScreenAndWaits) {
  Node node;
  Call call(Transport::kPty, node);
  ASSERT_TRUE(call.ToAgeWarning()) << call.Shown();
  ASSERT_TRUE(call.AgreeToAgeWarning()) << call.Shown();
  call.Send("y");
  ASSERT_TRUE(call.WaitForNext("Press ENTER to continue")) << call.Shown();
  call.Send("\x1b[B");
  ASSERT_TRUE(call.WaitForNext("Press any key")) << call.Shown();
  EXPECT_TRUE(call.StillRunningAfter(1500)) << "the exit screen took the arrow's bytes as its key";
  call.Send("x");
  const Outcome o = call.Finish();
  ASSERT_TRUE(o.exited) << "signal " << o.signal;
  EXPECT_EQ(o.code, 0);
}

// Kept on purpose: PgDn is 0 and scan code 81, which the door reads as
// "Q", at the local keyboard as from the caller. At a question it quits.
TEST(Transport, CallersPageDownAtAQuestionQuitsAsAtTheLocalKeyboard) {
  for (const char* page_down : {"\x1b[U", "\x1b[6~"}) {
    Node node;
    Call call(Transport::kPipe, node);
    ASSERT_TRUE(call.ToAgeWarning()) << call.Shown();
    call.Send("yn");
    ASSERT_TRUE(call.WaitForNext(QuestionPrompt(1))) << call.Shown();
    call.Send(page_down);
    const Outcome o = call.LeaveFromExitScreen();
    ASSERT_TRUE(o.exited);
    EXPECT_EQ(o.code, 0);
  }
}

// Enter as a caller's client may send it on a BBS's pipe or pty, or on a
// telnet socket: a lone LF is Enter, and CR LF or CR NUL is one Enter: its
// second byte is not the next key. Where QUESTION.DAT is missing, the
// warning after that Enter waits for a key of its own.
TEST(Transport, EnterFormsOnEachLink) {
  const struct {
    const char* name;
    Transport transport;
    std::string enter;
  } cases[] = {
      {"lone LF on a pipe", Transport::kPipe, "\n"},
      {"lone LF on a pty", Transport::kPty, "\n"},
      {"CR LF", Transport::kPipe, "\r\n"},
      {"CR NUL", Transport::kSocketPair, std::string("\r\0", 2)},
      {"CR NUL on telnet", Transport::kTelnet, std::string("\r\0", 2)},
      {"CR LF on telnet", Transport::kTelnet, "\r\n"},
      {"lone LF on a handed telnet socket", Transport::kHandedSocket, "\n"},
  };
  for (const auto& c : cases) {
    Node node;
    ASSERT_EQ(unlink((node.Dir() + "/QUESTION.DAT").c_str()), 0);
    Call call(c.transport, node);
    ASSERT_TRUE(call.ToAgeWarning()) << c.name << "\n" << call.Shown();
    ASSERT_TRUE(call.AgreeToAgeWarning()) << c.name << "\n" << call.Shown();
    call.Send("y");
    ASSERT_TRUE(call.WaitForNext("Press ENTER to continue")) << c.name << "\n" << call.Shown();
    call.Send(c.enter);
    ASSERT_TRUE(call.WaitForNext("QUESTION.DAT")) << c.name << "\n" << call.Shown();
    ASSERT_TRUE(call.WaitForNext("Press any key")) << c.name << "\n" << call.Shown();
    EXPECT_TRUE(call.StillRunningAfter(1500)) << c.name << ": the warning took the rest of Enter as its key";
    call.Send("x");
    const Outcome o = call.Finish();
    ASSERT_TRUE(o.exited) << c.name;
    EXPECT_EQ(o.code, 0) << c.name;
  }
}

}  // namespace

namespace {

// The caller's socket handed down by DOOR32.SYS speaks telnet as the
// door's own listener does, except that the door asks for no options: the
// BBS negotiated them; what the client asks is still answered. FFh goes out
// doubled; IAC IAC, a command from the caller's client and CR NUL come in
// as the one key each stands for.
TEST(Transport, HandedSocketIsTelnetWithoutANewNegotiation) {
  Node node(kFirstQuestion);
  Call call(Transport::kHandedSocket, node);
  ASSERT_TRUE(call.ToAgeWarning()) << call.Shown();
  EXPECT_EQ(call.Output().find('\xff'), std::string::npos) << "no option asked for";
  call.Send("\xff\xf1\xff\xfd\x01Y");  // IAC NOP, IAC DO ECHO, then Y
  ASSERT_TRUE(call.WaitForNext("Do you want instructions?")) << call.Shown();
  EXPECT_NE(call.Output().find("\xff\xfb\x01"), std::string::npos) << "what the client asks is answered";
  call.Send("\xff\xffY");  // FFh, not a key the door takes, then Y
  ASSERT_TRUE(call.WaitForNext("Press ENTER to continue")) << call.Shown();
  call.Send(std::string("\r") + '\0');
  ASSERT_TRUE(call.WaitForNext("Is \xff a byte?")) << "CR NUL is Enter\n" << call.Shown();
  EXPECT_NE(call.Output().find("Is \xff\xff a byte?"), std::string::npos) << "IAC doubled on the wire";
  call.Send("Q");
  const Outcome o = call.LeaveFromExitScreen();
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.code, 0) << call.Errors();
}

// A connection the door makes carries raw bytes: FFh goes out once.
TEST(Transport, ConnectOutCarriesRawBytes) {
  Node node(kFirstQuestion);
  Call call(Transport::kConnectOut, node);
  ASSERT_TRUE(call.Connected());
  ASSERT_TRUE(call.ToAgeWarning()) << call.Shown();
  call.Send("YN");
  ASSERT_TRUE(call.WaitForNext("Is \xff a byte?")) << call.Shown();
  EXPECT_EQ(call.Output().find("\xff\xff"), std::string::npos);
  call.Send("Q");
  const Outcome o = call.LeaveFromExitScreen();
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.code, 0) << call.Errors();
}

// The sysop's QUIBBET_COM1 wins over a descriptor in DOOR32.SYS: here
// the handle names nothing the door has, and stdio carries the call.
TEST(Transport, SysopsLinkSettingWinsOverTheDropFilesHandle) {
  Node node;
  node.UseDropFile("DOOR32.SYS", SynchronetDoor32(99));
  Call call(Transport::kPipe, node, {"QUIBBET_COM1=stdio", node.LogSetting()});
  ASSERT_TRUE(call.ToAgeWarning()) << call.Shown() << call.Errors();
  const Outcome o = call.DeclineAndLeave();
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.code, 0) << call.Errors();
  EXPECT_NE(node.Log().find("DOOR32.SYS passes the caller down as handle 99; QUIBBET_COM1=stdio is used instead"),
            std::string::npos)
      << node.Log();
}

// A descriptor that cannot be the caller's link ends the door before
// anything is sent, with a line that names it, as an unusable setting
// does; so does a BBS port nobody listens on.
TEST(Transport, UnusableHandedDescriptorOrConnectionEndsTheDoor) {
  int unheard = 0;
  const int held = door_testing::PortNobodyListensOn(unheard);
  ASSERT_GE(held, 0);
  const struct {
    const char* name;
    std::string drop_file;
    std::vector<std::string> env;
    const char* message;
  } cases[] = {
      {"socket handle not open", SynchronetDoor32(99), {}, "DOOR32.SYS socket handle 99: not an open descriptor"},
      {"socket handle is stdin, /dev/null", SynchronetDoor32(0), {}, "DOOR32.SYS socket handle 0: not a socket"},
      {"serial handle not open", SerialDoor32(99), {}, "DOOR32.SYS serial line handle 99: not an open descriptor"},
      {"serial handle not a tty", SerialDoor32(0), {}, "DOOR32.SYS serial line handle 0: not a serial line"},
      {"nobody listens", EnigmaDoor32(), {"QUIBBET_COM1=connect:127.0.0.1:" + std::to_string(unheard)},
       "Connection refused"},
      {"bad connect value", EnigmaDoor32(), {"QUIBBET_COM1=connect:127.0.0.1:{srvPort}"},
       "QUIBBET_COM1=connect:127.0.0.1:{srvPort}: a connect link needs a host and a TCP port"},
  };
  for (const auto& c : cases) {
    Node node;
    node.UseDropFile("DOOR32.SYS", c.drop_file);
    std::vector<std::string> env = c.env;
    env.push_back(node.LogSetting());
    Call call(Transport::kPipe, node, env);
    const Outcome o = call.Finish();
    ASSERT_TRUE(o.exited) << c.name;
    const std::string log = node.Log();
    EXPECT_EQ(o.code, 78) << c.name << "\n" << log;
    EXPECT_NE(log.find(c.message), std::string::npos) << c.name << "\n" << log;
    EXPECT_EQ(call.Errors(), "") << c.name;
    EXPECT_EQ(call.Output(), "") << c.name;
  }
  close(held);
}

}  // namespace

namespace {

// TCP_NODELAY of a socket; -1 off TCP.
int NoDelay(int fd) {
  int on = 0;
  socklen_t size = sizeof on;
  return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) == 0 ? on : -1;
}

// The door on the BBS's end of a connection as descriptor kHandedFd,
// stdio on /dev/null (DoorProcess::OnDevNull); the BBS (the test) keeps
// its own copy.
DoorOptions OnHandedSocket(const Node& node, int bbs) {
  return {.dir = node.Dir(),
          .args = {node.DropFileArg()},
          .env = {node.LogSetting()},
          .handed = {{bbs, kHandedFd}},
          .keep_handed = true};
}

// Synchronet's passthru socket is no telnet stream: the BBS un-telnets the
// caller's bytes and escapes the door's itself. With QUIBBET_SOCKET=raw a
// caller's FFh is one byte that eats no key, and the door's FFh goes out
// once.
TEST(Transport, RawHandedSocketCarriesByteFFhAsItIs) {
  Node node(kFirstQuestion);
  node.UseDropFile("DOOR32.SYS", SynchronetDoor32(kHandedFd));
  int caller = -1, bbs = -1;
  ASSERT_TRUE(door_testing::TcpPair(caller, bbs));
  DoorOptions how = OnHandedSocket(node, bbs);
  how.env.push_back("QUIBBET_SOCKET=raw");
  auto door = DoorProcess::OnDevNull(how);
  std::string seen;
  const auto wait_for = [&](const std::string& text) { return ReadUntilShown(caller, seen, text, false); };
  ASSERT_TRUE(wait_for("Press Y to continue")) << seen << node.Log();
  ASSERT_EQ(write(caller, "\xffY", 2), 2);  // over telnet, IAC Y: the Y would be lost
  ASSERT_TRUE(wait_for("Do you want instructions?")) << seen;
  ASSERT_EQ(write(caller, "N", 1), 1);
  ASSERT_TRUE(wait_for("a byte?")) << seen;
  EXPECT_NE(door_testing::Visible(seen).find("Is \xff a byte?"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("\xff\xff"), std::string::npos) << "FFh doubled";
  ASSERT_EQ(write(caller, "Q", 1), 1);
  ASSERT_TRUE(wait_for("Press any key")) << seen;
  ASSERT_EQ(write(caller, "x", 1), 1);
  const Outcome o = door.Finish();
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.code, 0) << node.Log();
  close(caller);
  close(bbs);
}

// When the door ends, the BBS still has its caller: the door closes only
// its own copy of the socket, sends no telnet or TCP goodbye, and leaves
// the socket blocking as it was.
TEST(Transport, HandedSocketGoesBackToTheBbsWhenTheDoorEnds) {
  Node node;
  node.UseDropFile("DOOR32.SYS", SynchronetDoor32(kHandedFd));
  int caller = -1, bbs = -1;
  ASSERT_TRUE(door_testing::TcpPair(caller, bbs));
  auto door = DoorProcess::OnDevNull(OnHandedSocket(node, bbs));
  std::string seen;
  const auto wait_for = [&](const std::string& text) { return ReadUntilShown(caller, seen, text, true); };
  ASSERT_TRUE(wait_for("Press Y to continue")) << seen;
  ASSERT_EQ(write(caller, "N", 1), 1);
  ASSERT_TRUE(wait_for("Press any key")) << seen;
  ASSERT_EQ(write(caller, "x", 1), 1);
  const Outcome o = door.Finish();
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.code, 0) << node.Log();
  EXPECT_EQ(fcntl(bbs, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(NoDelay(bbs), 0) << "TCP_NODELAY left on";
  // The BBS goes on with its caller, both ways.
  ASSERT_EQ(write(bbs, "back at the BBS", 15), 15);
  seen.clear();
  ASSERT_TRUE(wait_for("back at the BBS")) << "the connection did not outlive the door";
  ASSERT_EQ(write(caller, "k", 1), 1);
  char key = 0;
  pollfd p{bbs, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, kWaitSeconds * 1000), 1);
  ASSERT_EQ(read(bbs, &key, 1), 1);
  EXPECT_EQ(key, 'k');
  close(caller);
  close(bbs);
}

// The BBS shares the handed socket's or serial line's flags with the door,
// and the socket's TCP_NODELAY. A door that dies while a write waits on a
// caller who stopped reading (the line then non-blocking for the wait)
// leaves them as the BBS had them, whichever signal ends it.
TEST(Transport, HandedSocketFlagsComeBackAfterACrash) {
  const struct {
    const char* name;
    bool serial;
    int signal;
  } cases[] = {
      {"socket, SIGSEGV", false, SIGSEGV},     {"socket, SIGQUIT", false, SIGQUIT},
      {"socket, SIGALRM", false, SIGALRM},     {"serial line, SIGSEGV", true, SIGSEGV},
      {"serial line, SIGABRT", true, SIGABRT}, {"serial line, SIGUSR1", true, SIGUSR1},
  };
  for (const auto& c : cases) {
    Node node;
    node.UseDropFile("DOOR32.SYS", c.serial ? SerialDoor32(kHandedFd) : SynchronetDoor32(kHandedFd));
    const int small = 2048;
    int caller = -1, bbs = -1;
    if (c.serial) {
      ASSERT_EQ(openpty(&caller, &bbs, nullptr, nullptr, nullptr), 0) << c.name;
    } else {
      ASSERT_TRUE(door_testing::TcpPair(caller, bbs, small)) << c.name;
      setsockopt(bbs, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
      ASSERT_EQ(NoDelay(bbs), 0) << c.name;
    }
    auto door = DoorProcess::OnDevNull(OnHandedSocket(node, bbs));
    ASSERT_EQ(fcntl(bbs, F_GETFL) & O_NONBLOCK, 0) << c.name;
    // Keys, never reading: each answer is a screen the caller does not take.
    fcntl(caller, F_SETFL, O_NONBLOCK);
    // The serial line is made non-blocking while the door waits to write;
    // a socket is never (its sends say they must not wait), and its bytes
    // stay unsent meanwhile.
    const auto waiting_in_write = [&] {
      if (c.serial) return (fcntl(bbs, F_GETFL) & O_NONBLOCK) != 0;
      int unsent = 0;
      return ioctl(bbs, SIOCOUTQ, &unsent) == 0 && unsent > 0;
    };
    bool stuck = false;
    const std::int64_t end = NowMs() + kWaitSeconds * 1000;
    while (!stuck && NowMs() < end) {
      (void)!write(caller, "YNNNNNNNNN", 10);
      usleep(20000);
      if (!waiting_in_write()) continue;
      usleep(300000);  // still so: the door waits in its write
      stuck = waiting_in_write();
    }
    ASSERT_TRUE(stuck) << c.name << ": the door never waited on the caller\n" << node.Log();
    if (!c.serial) {
      EXPECT_EQ(fcntl(bbs, F_GETFL) & O_NONBLOCK, 0) << c.name << ": the BBS's socket was made non-blocking";
      EXPECT_EQ(NoDelay(bbs), 1) << c.name << ": the door's screens leave at once";
    }
    door.Signal(c.signal);
    const Outcome o = door.Finish();
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer takes a fault over after the restore and ends its way.
    EXPECT_TRUE(o.signal == c.signal || (o.exited && o.code != 0)) << c.name;
#else
    EXPECT_EQ(o.signal, c.signal) << c.name;
#endif
    EXPECT_EQ(fcntl(bbs, F_GETFL) & O_NONBLOCK, 0) << c.name << ": the BBS's line left non-blocking";
    if (!c.serial) {
      EXPECT_EQ(NoDelay(bbs), 0) << c.name << ": TCP_NODELAY left on";
    }
    close(caller);
    close(bbs);
  }
}

}  // namespace
