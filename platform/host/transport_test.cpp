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
#include <netinet/in.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>

#include "platform/host/door_process_testing.h"
#include "testing/dropfiles.h"

namespace {

using door_testing::ConnectWhenListening;
using door_testing::FreePort;
using door_testing::kWaitSeconds;
using door_testing::Node;
using door_testing::NowMs;
using door_testing::Outcome;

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

// A DOOR32.SYS as Synchronet writes it for a native socket door: LF line
// ends, comm type 2, the dup'ed socket's number.
std::string SynchronetDoor32(int fd) {
  Door32Values v;
  v.comm_type = "2";
  v.handle = std::to_string(fd);
  v.baud = "115200";
  v.real_name = "Jane Caller";
  v.alias = "Jane";
  v.minutes = "60";
  v.emulation = "1";
  v.node = "1";
  return Door32File(v, "\n");
}

// A DOOR32.SYS for a serial caller whose line the BBS hands down.
std::string SerialDoor32(int fd) {
  Door32Values v;
  v.comm_type = "1";
  v.handle = std::to_string(fd);
  v.real_name = "Jane Caller";
  return Door32File(v, "\r\n");
}

// As ENiGMA writes it for a socket door: comm type 2 without a descriptor
// (-1), CR LF.
std::string EnigmaDoor32() {
  Door32Values v;
  v.comm_type = "2";
  v.handle = "-1";
  v.baud = "57600";
  v.real_name = "Jane Caller";
  v.alias = "Jane";
  v.minutes = "60";
  v.emulation = "1";
  v.node = "1";
  return Door32File(v, "\r\n");
}

// A connected pair of TCP sockets on the loopback address: the caller's
// end (with a receive buffer of that size, when given) and the BBS's end.
// Neither closes on exec.
bool TcpPair(int& caller, int& bbs, int caller_receive_buffer = 0) {
  int port = 0;
  const int listener = door_testing::ListenOnLoopback(port);
  if (listener < 0) return false;
  caller = ConnectWhenListening(port, caller_receive_buffer);
  bbs = accept(listener, nullptr, nullptr);
  close(listener);
  return caller >= 0 && bbs >= 0;
}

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
class Call {
 public:
  Call(Transport transport, Node& node, std::vector<std::string> env = {}, rlim_t address_space = 0)
      : transport_(transport) {
    signal(SIGPIPE, SIG_IGN);
    int err[2];
    EXPECT_EQ(pipe(err), 0);
    int child_in = -1, child_out = -1, slave = -1;
    int port = 0;
    switch (transport) {
      case Transport::kPipe: {
        int in[2], out[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        child_in = in[0];
        child_out = out[1];
        to_door_ = in[1];
        from_door_ = out[0];
        break;
      }
      case Transport::kSocketPair: {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        child_in = child_out = sv[1];
        to_door_ = from_door_ = sv[0];
        break;
      }
      case Transport::kPty:
      case Transport::kSerialPty: {
        int master = -1;
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        to_door_ = from_door_ = master;
        if (transport == Transport::kSerialPty) {
          env.push_back(std::string("QUIBBET_COM1=serial:") + ptsname(master));
          slave_ = slave;  // kept open: its modes can be read while the door runs
        }
        break;
      }
      case Transport::kTelnet:
      case Transport::kTelnetListening:
        port = FreePort();
        env.push_back("QUIBBET_COM1=telnet:127.0.0.1:" + std::to_string(port));
        break;
      case Transport::kHandedSocket:
        EXPECT_TRUE(TcpPair(to_door_, handed_));
        from_door_ = to_door_;
        if (!NamesItsOwnDropFile(node)) node.UseDropFile("DOOR32.SYS", SynchronetDoor32(kHandedFd));
        break;
      case Transport::kHandedSerial: {
        int master = -1;
        EXPECT_EQ(openpty(&master, &handed_, nullptr, nullptr, nullptr), 0);
        to_door_ = from_door_ = master;
        if (!NamesItsOwnDropFile(node)) node.UseDropFile("DOOR32.SYS", SerialDoor32(kHandedFd));
        break;
      }
      case Transport::kConnectOut:
        listener_ = door_testing::ListenOnLoopback(port);
        EXPECT_GE(listener_, 0);
        env.push_back("QUIBBET_COM1=connect:127.0.0.1:" + std::to_string(port));
        if (!NamesItsOwnDropFile(node)) node.UseDropFile("DOOR32.SYS", EnigmaDoor32());
        break;
    }
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      if (transport == Transport::kPty) {
        ioctl(slave, TIOCSCTTY, 0);
        for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
      } else {
        if (child_in < 0) {
          // The door's own link: no caller on stdin, the screen headless.
          child_in = open("/dev/null", O_RDONLY);
          child_out = err[1];
        }
        dup2(child_in, 0);
        dup2(child_out, 1);
        dup2(err[1], 2);
      }
      if (handed_ >= 0) dup2(handed_, kHandedFd);
      // The door holds only its own ends: a caller's close must reach it.
      for (int fd = 3; fd < 1024; ++fd)
        if (handed_ < 0 || fd != kHandedFd) close(fd);
      if (address_space != 0) {
        const rlimit limit{address_space, address_space};
        setrlimit(RLIMIT_AS, &limit);
      }
      ExecDoor(node.Dir(), {node.DropFileArg()}, env);
    }
    close(err[1]);
    errors_fd_ = err[0];
    if (child_in >= 0 && child_in != to_door_) close(child_in);
    if (child_out >= 0 && child_out != child_in && child_out != from_door_) close(child_out);
    if (transport == Transport::kPty) close(slave);
    if (transport == Transport::kTelnet) to_door_ = from_door_ = ConnectWhenListening(port);
    // The BBS keeps no copy of the caller's end the door has: the door's
    // close is the caller's.
    CloseFd(handed_);
    if (transport == Transport::kConnectOut) {
      to_door_ = from_door_ = AcceptWithin(listener_);
      CloseFd(listener_);
    }
    port_ = port;
  }
  ~Call() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    CloseCaller();
    CloseFd(errors_fd_);
    CloseFd(slave_);
    CloseFd(handed_);
    CloseFd(listener_);
  }
  static void ExecDoor(const std::string& dir, const std::vector<std::string>& args,
                       const std::vector<std::string>& env) {
    door_testing::ExecDoor(dir, args, env);
  }

  bool Connected() const { return from_door_ >= 0 || transport_ == Transport::kTelnetListening; }
  // What the caller's terminal shows so far (telnet commands left out).
  std::string Shown() const {
    const bool telnet = transport_ == Transport::kTelnet || transport_ == Transport::kHandedSocket;
    return door_testing::Visible(telnet ? door_testing::TelnetData(output_) : output_);
  }
  // Reads until text shows; up to kWaitSeconds.
  bool WaitFor(const std::string& text, int wait_seconds = kWaitSeconds) {
    const std::int64_t end = NowMs() + wait_seconds * 1000;
    while (Shown().find(text, seen_) == std::string::npos) {
      if (NowMs() > end || !door_testing::ReadSome(from_door_, output_, 100)) return false;
    }
    seen_ = Shown().find(text, seen_) + text.size();
    return true;
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(write(to_door_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The caller goes: the BBS closes the pipe, the pty master or the socket;
  // the telnet caller disconnects; the serial line hangs up.
  void HangUp() { CloseCaller(); }
  void Signal(int sig) { kill(pid_, sig); }
  // Sends what next makes for as long as the door takes it, up to total
  // bytes or budget_ms, reading what the door sends meanwhile and its
  // peak memory (VmHWM) now and then; stops when the door hangs up.
  // Returns the bytes sent.
  std::size_t Flood(std::size_t total, int budget_ms, const std::function<std::string()>& next) {
    const int flags = fcntl(to_door_, F_GETFL);
    fcntl(to_door_, F_SETFL, flags | O_NONBLOCK);
    std::string chunk;
    std::size_t sent = 0, at = 0;
    std::int64_t next_reading = 0;
    const std::int64_t end = NowMs() + budget_ms;
    for (bool open = true; open && sent < total && NowMs() < end;) {
      if (NowMs() >= next_reading) {
        peak_kib_ = std::max(peak_kib_, door_testing::StatusKib(pid_, "VmHWM"));
        next_reading = NowMs() + 200;
      }
      if (at == chunk.size()) {
        chunk = next();
        at = 0;
      }
      pollfd p[2] = {{to_door_, POLLOUT, 0}, {from_door_, POLLIN, 0}};
      if (poll(p, 2, 100) <= 0) continue;
      if ((p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) open = door_testing::ReadSome(from_door_, output_, 0);
      if ((p[0].revents & POLLOUT) != 0) {
        const ssize_t n = write(to_door_, chunk.data() + at, chunk.size() - at);
        if (n > 0) {
          at += static_cast<std::size_t>(n);
          sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          open = false;
        }
      } else if ((p[0].revents & (POLLHUP | POLLERR)) != 0) {
        open = false;
      }
    }
    fcntl(to_door_, F_SETFL, flags);
    peak_kib_ = std::max(peak_kib_, door_testing::StatusKib(pid_, "VmHWM"));
    return sent;
  }
  // The highest VmHWM read while flooding, in kB.
  long PeakKib() const { return peak_kib_; }
  Outcome Finish() {
    Outcome o = door_testing::WaitExit(pid_, {{from_door_, &output_}, {errors_fd_, &errors_}});
    done_ = o.exited || o.signal != 0;
    return o;
  }
  // The door is still running ms from now (it waits for a key), reading
  // what it writes meanwhile. A door that ends is no longer waiting.
  bool StillRunningAfter(int ms) {
    const std::int64_t end = NowMs() + ms;
    while (NowMs() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        done_ = true;
        return false;
      }
      door_testing::ReadSome(from_door_, output_, 20);
    }
    return true;
  }
  const std::string& Errors() const { return errors_; }
  const std::string& Output() const { return output_; }
  int Slave() const { return slave_; }
  int Port() const { return port_; }
  // Whether the door's stderr is a file of its own (not the caller's pty).
  bool SeparateErrors() const { return transport_ != Transport::kPty; }

 private:
  void CloseCaller() {
    if (to_door_ == from_door_) {
      CloseFd(to_door_);
      from_door_ = -1;
    } else {
      CloseFd(to_door_);
      CloseFd(from_door_);
    }
  }

  // A test that wrote its own drop file keeps it.
  static bool NamesItsOwnDropFile(const Node& node) {
    return node.DropFileArg().find("/DOOR.SYS") == std::string::npos;
  }

  Transport transport_;
  pid_t pid_ = -1;
  bool done_ = false;
  int to_door_ = -1, from_door_ = -1, errors_fd_ = -1, slave_ = -1, port_ = 0;
  int handed_ = -1, listener_ = -1;
  std::string output_, errors_;
  std::size_t seen_ = 0;
  long peak_kib_ = -1;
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

TEST_P(OnTransport, WholeSessionAnsweredByAScript) {
  Node node;
  Call call(GetParam().transport, node);
  ASSERT_TRUE(call.Connected());
  ASSERT_TRUE(call.WaitFor("Press Y to continue or N to exit.")) << call.Shown();
  call.Send("y");
  ASSERT_TRUE(call.WaitFor("Do you want instructions?")) << call.Shown();
  call.Send("n");
  for (int q = 1; q <= 50; ++q) {
    ASSERT_TRUE(call.WaitFor(QuestionPrompt(q))) << call.Shown();
    call.Send(q % 5 == 0 ? "Y" : "N");  // 40 of 50 answered N: 80 percent
  }
  ASSERT_TRUE(call.WaitFor("Your purity score is: 80 percent.")) << call.Shown();
  call.Send("\x1b");
  ASSERT_TRUE(call.WaitFor("Press any key")) << call.Shown();
  call.Send("x");
  const Outcome o = call.Finish();
  ASSERT_TRUE(o.exited) << "signal " << o.signal;
  EXPECT_EQ(o.code, 0) << call.Errors();
  EXPECT_EQ(call.Errors().find("Lost Carrier"), std::string::npos) << call.Errors();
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
    ASSERT_TRUE(call.WaitFor("Press Y to continue")) << h.name << "\n" << call.Shown();
    call.Send("YN");
    for (int q = 1; q < 10; ++q) {
      ASSERT_TRUE(call.WaitFor(QuestionPrompt(q))) << h.name << "\n" << call.Shown();
      call.Send("N");
    }
    ASSERT_TRUE(call.WaitFor(QuestionPrompt(10))) << h.name;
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
      "\x1bOQ",   // xterm F2: its Q must not quit
      "\x1b[12~", "\x1b[A",   "\x1b[B",  "\x1b[C",  "\x1b[D",  "\x1b[11~", "\x1b[1~",  "\x1b[4~", "\x1bOP",
      "\x1bOR",   "\x1bOS",   "\x1b[H",  "\x1b[F",  "\x1bOH",  "\x1bOF",   "\x1b[13~", "\x1b[14~", "\x1b[2~",
      "\x1b[3~",  "\x1b[5~",  "\x1b[V",  "\x1b[K",  "\x1b[@",  "\x1b[21~",
      "\x1b",     // ESC and then the answer: two keys
  };
  Node node;
  Call call(GetParam().transport, node);
  ASSERT_TRUE(call.Connected());
  ASSERT_TRUE(call.WaitFor("Press Y to continue or N to exit.")) << call.Shown();
  call.Send("y");
  ASSERT_TRUE(call.WaitFor("Do you want instructions?")) << call.Shown();
  call.Send("n");
  int q = 1;
  for (const std::string& key : keys) {
    ASSERT_TRUE(call.WaitFor(QuestionPrompt(q))) << "before " << q << ": " << door_testing::Visible(key) << "\n"
                                                 << call.Shown();
    call.Send(key + "N");
    ++q;
  }
  // The rest typed ahead at once: 4 Y and 20 N, so 46 N in all.
  ASSERT_TRUE(call.WaitFor(QuestionPrompt(q))) << call.Shown();
  call.Send("YYYY" + std::string(50 - q - 3, 'N'));
  ASSERT_TRUE(call.WaitFor("Your purity score is: 92 percent.")) << call.Shown();
  // Up, then space: the test again.
  call.Send("\x1b[A ");
  ASSERT_TRUE(call.WaitFor(QuestionPrompt(1))) << call.Shown();
  call.Send(std::string(50, 'N'));
  ASSERT_TRUE(call.WaitFor("Your purity score is: 100 percent.")) << call.Shown();
  call.Send("\x1b");
  ASSERT_TRUE(call.WaitFor("Press any key")) << call.Shown();
  call.Send("\x1b[B");  // one key: the exit screen's any key
  const Outcome o = call.Finish();
  ASSERT_TRUE(o.exited) << "signal " << o.signal;
  EXPECT_EQ(o.code, 0) << call.Errors();
  EXPECT_EQ(call.Errors().find("Lost Carrier"), std::string::npos) << call.Errors();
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
  ASSERT_TRUE(call.WaitFor("Press Y to continue")) << call.Shown();
  const std::size_t sent = call.Flood(kFloodBytes, 20000, NonAnswers());
  if (kMemoryMeasured) {
    EXPECT_LT(call.PeakKib(), kPeakKibBound) << sent << " bytes sent";
  }
  call.Send("N");
  // After what the kernel still holds of the flood.
  ASSERT_TRUE(call.WaitFor("Press any key", 3 * kWaitSeconds)) << sent << " bytes sent\n" << call.Errors();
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
  ASSERT_TRUE(call.WaitFor("Press Y to continue")) << call.Shown();
  // Until the door hangs up, or a minute.
  call.Flood(~std::size_t{0}, 60000, GetParam().storm());
  const Outcome o = call.Finish();
  ASSERT_TRUE(o.exited) << "signal " << o.signal << " (or still running)";
  EXPECT_EQ(o.code, 0) << call.Errors();
  EXPECT_TRUE(call.WaitFor("Daily time limit has been exceeded!")) << call.Shown();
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
  ASSERT_TRUE(call.WaitFor("Press Y to continue")) << call.Shown();
  call.Send("N");
  ASSERT_TRUE(call.WaitFor("Press any key")) << call.Shown();
  call.Send("x");
  const Outcome o = call.Finish();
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
  ASSERT_TRUE(call.WaitFor("Press Y to continue")) << call.Shown();
  termios during{};
  ASSERT_EQ(tcgetattr(call.Slave(), &during), 0);
  EXPECT_EQ(during.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(during.c_oflag & OPOST, 0u);
  EXPECT_NE(during.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(during.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(cfgetospeed(&during), cfgetospeed(&before));
  call.Send("N");
  ASSERT_TRUE(call.WaitFor("Press any key")) << call.Shown();
  call.Send("x");
  const Outcome o = call.Finish();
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
// telnet on a pty of its own (it wants a terminal), socat on pipes.
class Client {
 public:
  Client(const std::vector<std::string>& argv, bool on_pty) {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, master = -1, slave = -1;
    if (on_pty) {
      EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    } else {
      EXPECT_EQ(pipe(in), 0);
      EXPECT_EQ(pipe(out), 0);
    }
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      if (on_pty) {
        ioctl(slave, TIOCSCTTY, 0);
        for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
      } else {
        dup2(in[0], 0);
        dup2(out[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
      }
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(strdup(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    if (on_pty) {
      close(slave);
      to_ = from_ = master;
    } else {
      close(in[0]);
      close(out[1]);
      to_ = in[1];
      from_ = out[0];
    }
  }
  ~Client() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (to_ != from_) CloseFd(to_);
    CloseFd(from_);
  }
  // Reads until data (telnet commands left out when raw) shows text.
  bool WaitFor(const std::string& text, bool raw_wire) {
    const std::int64_t end = NowMs() + kWaitSeconds * 1000;
    for (;;) {
      const std::string shown = door_testing::Visible(raw_wire ? door_testing::TelnetData(output_) : output_);
      const std::size_t at = shown.find(text, seen_);
      if (at != std::string::npos) {
        seen_ = at + text.size();
        return true;
      }
      if (NowMs() > end || !door_testing::ReadSome(from_, output_, 100)) return false;
    }
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(write(to_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  Outcome Finish() {
    Outcome o = door_testing::WaitExit(pid_, {{from_, &output_}});
    done_ = o.exited || o.signal != 0;
    return o;
  }
  const std::string& Output() const { return output_; }

 private:
  pid_t pid_ = -1;
  bool done_ = false;
  int to_ = -1, from_ = -1;
  std::string output_;
  std::size_t seen_ = 0;
};

const char kFirstQuestion[] = "Is \xff a byte?";

// socat shows the wire as it is: the options the door asks for, FFh in
// the door's output doubled; FFh and CR NUL from the caller arrive as
// one key each.
TEST(Transport, TelnetDoorWithSocatAsTheClient) {
  Node node(kFirstQuestion);
  Call door(Transport::kTelnetListening, node);
  Client socat({"socat", "-", "TCP:127.0.0.1:" + std::to_string(door.Port()) + ",retry=400,interval=0.05"}, false);
  ASSERT_TRUE(socat.WaitFor("Press Y to continue", true)) << socat.Output();
  EXPECT_EQ(socat.Output().find("\xff\xfb\x01\xff\xfb\x03\xff\xfb"), 0u) << "WILL ECHO, WILL SGA, WILL BINARY first";
  socat.Send("\xff\xffY");
  ASSERT_TRUE(socat.WaitFor("Do you want instructions?", true));
  socat.Send("Y");
  ASSERT_TRUE(socat.WaitFor("Press ENTER to continue", true));
  socat.Send(std::string("\r") + '\0');
  ASSERT_TRUE(socat.WaitFor("Question #1 of 50", true)) << "CR NUL is Enter";
  ASSERT_TRUE(socat.WaitFor("Is \xff a byte?", true));
  EXPECT_NE(socat.Output().find("Is \xff\xff a byte?"), std::string::npos) << "IAC doubled on the wire";
  socat.Send("Q");
  ASSERT_TRUE(socat.WaitFor("Press any key", true));
  socat.Send("x");
  const Outcome o = door.Finish();
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.code, 0) << door.Errors();
  EXPECT_TRUE(socat.Finish().exited) << "the door hangs up when it ends";
}

// Whether something listens on 127.0.0.1:port (the door, before its
// caller comes), from the kernel's socket table; waits up to kWaitSeconds.
bool WaitListening(int port) {
  char want[32];
  snprintf(want, sizeof want, ":%04X 00000000:0000 0A", port);
  const std::int64_t end = NowMs() + kWaitSeconds * 1000;
  while (NowMs() < end) {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    while (std::getline(tcp, line))
      if (line.find(want) != std::string::npos) return true;
    usleep(10000);
  }
  return false;
}

// Reads from fd until the telnet data shows text; up to kWaitSeconds.
bool WaitForTelnetText(int fd, std::string& wire, const std::string& text) {
  const std::int64_t end = NowMs() + kWaitSeconds * 1000;
  while (door_testing::Visible(door_testing::TelnetData(wire)).find(text) == std::string::npos) {
    if (NowMs() > end || !door_testing::ReadSome(fd, wire, 100)) return false;
  }
  return true;
}

// A port scan or a health check before the caller: connections that go
// again having sent nothing but option negotiation are no call; the door
// listens on and the caller after them plays.
TEST(Transport, TelnetConnectionsThatOnlyLookAreNoCall) {
  Node node;
  Call door(Transport::kTelnetListening, node);
  ASSERT_TRUE(WaitListening(door.Port()));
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
  ASSERT_TRUE(WaitForTelnetText(caller, wire, "Press Y to continue")) << wire;
  ASSERT_EQ(write(caller, "N", 1), 1);
  ASSERT_TRUE(WaitForTelnetText(caller, wire, "Press any key")) << wire;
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
  ASSERT_TRUE(WaitListening(door.Port()));
  Client telnet({"telnet", "-8", "127.0.0.1", std::to_string(door.Port())}, true);
  ASSERT_TRUE(telnet.WaitFor("Press Y to continue", false)) << telnet.Output();
  telnet.Send("y");
  ASSERT_TRUE(telnet.WaitFor("Do you want instructions?", false));
  telnet.Send("y");
  ASSERT_TRUE(telnet.WaitFor("Press ENTER to continue", false));
  telnet.Send("\r");
  ASSERT_TRUE(telnet.WaitFor("Question #1 of 50", false)) << "the client's Enter";
  ASSERT_TRUE(telnet.WaitFor("Is \xff a byte?", false)) << telnet.Output();
  telnet.Send("n");
  for (int q = 2; q <= 50; ++q) {
    ASSERT_TRUE(telnet.WaitFor(QuestionPrompt(q), false)) << telnet.Output();
    telnet.Send("n");
  }
  ASSERT_TRUE(telnet.WaitFor("Your purity score is: 100 percent.", false));
  telnet.Send("\x1b");
  ASSERT_TRUE(telnet.WaitFor("Press any key", false));
  telnet.Send(" ");
  const Outcome o = door.Finish();
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.code, 0) << door.Errors();
  ASSERT_TRUE(telnet.WaitFor("Connection closed by foreign host", false)) << "the door hangs up when it ends";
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
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    termios before{};
    tcgetattr(slave, &before);
    const int port = FreePort();
    const pid_t pid = fork();
    if (pid == 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      door_testing::ExecDoor(node.Dir(), {node.DropFileArg()}, {"QUIBBET_COM1=telnet:" + std::to_string(port)});
    }
    std::string screen;
    const std::int64_t end = NowMs() + kWaitSeconds * 1000;
    while (door_testing::Visible(screen).find("Initializing Fossil") == std::string::npos && NowMs() < end)
      door_testing::ReadSome(master, screen, 100);
    EXPECT_NE(door_testing::Visible(screen).find("Initializing Fossil"), std::string::npos) << c.name;
    if (c.ctrl_c) {
      ASSERT_EQ(write(master, "\x03", 1), 1);
    } else {
      kill(pid, SIGTERM);
    }
    const Outcome o = door_testing::WaitExit(pid, {{master, &screen}});
    ASSERT_TRUE(o.exited) << c.name;
    EXPECT_EQ(o.code, 255) << c.name;
    termios after{};
    tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << c.name;
    EXPECT_EQ(after.c_iflag, before.c_iflag) << c.name;
    close(master);
    close(slave);
  }
}

// After the instructions an arrow key is "any other key": the exit screen
// shows and waits for its own key, which the arrow's bytes do not give.
TEST(Transport, ArrowAfterTheInstructionsShowsTheExitScreenAndWaits) {
  Node node;
  Call call(Transport::kPty, node);
  ASSERT_TRUE(call.WaitFor("Press Y to continue")) << call.Shown();
  call.Send("y");
  ASSERT_TRUE(call.WaitFor("Do you want instructions?")) << call.Shown();
  call.Send("y");
  ASSERT_TRUE(call.WaitFor("Press ENTER to continue")) << call.Shown();
  call.Send("\x1b[B");
  ASSERT_TRUE(call.WaitFor("Press any key")) << call.Shown();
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
    ASSERT_TRUE(call.WaitFor("Press Y to continue")) << call.Shown();
    call.Send("yn");
    ASSERT_TRUE(call.WaitFor(QuestionPrompt(1))) << call.Shown();
    call.Send(page_down);
    ASSERT_TRUE(call.WaitFor("Press any key")) << door_testing::Visible(page_down) << "\n" << call.Shown();
    call.Send("x");
    const Outcome o = call.Finish();
    ASSERT_TRUE(o.exited);
    EXPECT_EQ(o.code, 0);
  }
}

// Enter as a caller's client may send it on a BBS's pipe or pty: a lone
// LF is Enter (as on the telnet link), and CR LF or CR NUL is one Enter:
// its second byte is not the next key. Where QUESTION.DAT is missing, the
// warning after that Enter waits for a key of its own.
TEST(Transport, EnterFormsOnTheStdioLink) {
  const struct {
    const char* name;
    Transport transport;
    std::string enter;
  } cases[] = {
      {"lone LF on a pipe", Transport::kPipe, "\n"},
      {"lone LF on a pty", Transport::kPty, "\n"},
      {"CR LF", Transport::kPipe, "\r\n"},
      {"CR NUL", Transport::kSocketPair, std::string("\r\0", 2)},
  };
  for (const auto& c : cases) {
    Node node;
    ASSERT_EQ(unlink((node.Dir() + "/QUESTION.DAT").c_str()), 0);
    Call call(c.transport, node);
    ASSERT_TRUE(call.WaitFor("Press Y to continue")) << c.name << "\n" << call.Shown();
    call.Send("y");
    ASSERT_TRUE(call.WaitFor("Do you want instructions?")) << c.name << "\n" << call.Shown();
    call.Send("y");
    ASSERT_TRUE(call.WaitFor("Press ENTER to continue")) << c.name << "\n" << call.Shown();
    call.Send(c.enter);
    ASSERT_TRUE(call.WaitFor("QUESTION.DAT")) << c.name << "\n" << call.Shown();
    ASSERT_TRUE(call.WaitFor("Press any key")) << c.name << "\n" << call.Shown();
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
  ASSERT_TRUE(call.WaitFor("Press Y to continue")) << call.Shown();
  EXPECT_EQ(call.Output().find('\xff'), std::string::npos) << "no option asked for";
  call.Send("\xff\xf1\xff\xfd\x01Y");  // IAC NOP, IAC DO ECHO, then Y
  ASSERT_TRUE(call.WaitFor("Do you want instructions?")) << call.Shown();
  EXPECT_NE(call.Output().find("\xff\xfb\x01"), std::string::npos) << "what the client asks is answered";
  call.Send("\xff\xffY");  // FFh, not a key the door takes, then Y
  ASSERT_TRUE(call.WaitFor("Press ENTER to continue")) << call.Shown();
  call.Send(std::string("\r") + '\0');
  ASSERT_TRUE(call.WaitFor("Is \xff a byte?")) << "CR NUL is Enter\n" << call.Shown();
  EXPECT_NE(call.Output().find("Is \xff\xff a byte?"), std::string::npos) << "IAC doubled on the wire";
  call.Send("Q");
  ASSERT_TRUE(call.WaitFor("Press any key")) << call.Shown();
  call.Send("x");
  const Outcome o = call.Finish();
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.code, 0) << call.Errors();
}

// A connection the door makes carries raw bytes: FFh goes out once.
TEST(Transport, ConnectOutCarriesRawBytes) {
  Node node(kFirstQuestion);
  Call call(Transport::kConnectOut, node);
  ASSERT_TRUE(call.Connected());
  ASSERT_TRUE(call.WaitFor("Press Y to continue")) << call.Shown();
  call.Send("YN");
  ASSERT_TRUE(call.WaitFor("Is \xff a byte?")) << call.Shown();
  EXPECT_EQ(call.Output().find("\xff\xff"), std::string::npos);
  call.Send("Q");
  ASSERT_TRUE(call.WaitFor("Press any key")) << call.Shown();
  call.Send("x");
  const Outcome o = call.Finish();
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.code, 0) << call.Errors();
}

// The sysop's QUIBBET_COM1 wins over a descriptor in DOOR32.SYS: here
// the handle names nothing the door has, and stdio carries the call.
TEST(Transport, SysopsLinkSettingWinsOverTheDropFilesHandle) {
  Node node;
  node.UseDropFile("DOOR32.SYS", SynchronetDoor32(99));
  Call call(Transport::kPipe, node, {"QUIBBET_COM1=stdio", node.LogSetting()});
  ASSERT_TRUE(call.WaitFor("Press Y to continue")) << call.Shown() << call.Errors();
  call.Send("N");
  ASSERT_TRUE(call.WaitFor("Press any key")) << call.Shown();
  call.Send("x");
  const Outcome o = call.Finish();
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
      {"nobody listens", EnigmaDoor32(), {"QUIBBET_COM1=connect:127.0.0.1:" + std::to_string(FreePort())},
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
}

}  // namespace

namespace {

// The door on the BBS's end of a connection as descriptor kHandedFd,
// stdio on /dev/null; the BBS (the test) keeps its own copy.
pid_t StartOnHandedSocket(const Node& node, int bbs) {
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    dup2(bbs, kHandedFd);
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != kHandedFd) close(fd);
    door_testing::ExecDoor(node.Dir(), {node.DropFileArg()}, {node.LogSetting()});
  }
  return pid;
}

// When the door ends, the BBS still has its caller: the door closes only
// its own copy of the socket, sends no telnet or TCP goodbye, and leaves
// the socket blocking as it was.
TEST(Transport, HandedSocketGoesBackToTheBbsWhenTheDoorEnds) {
  Node node;
  node.UseDropFile("DOOR32.SYS", SynchronetDoor32(kHandedFd));
  int caller = -1, bbs = -1;
  ASSERT_TRUE(TcpPair(caller, bbs));
  const pid_t pid = StartOnHandedSocket(node, bbs);
  std::string seen;
  const auto wait_for = [&](const std::string& text) {
    const std::int64_t end = NowMs() + kWaitSeconds * 1000;
    while (door_testing::Visible(door_testing::TelnetData(seen)).find(text) == std::string::npos)
      if (NowMs() > end || !door_testing::ReadSome(caller, seen, 100)) return false;
    return true;
  };
  ASSERT_TRUE(wait_for("Press Y to continue")) << seen;
  ASSERT_EQ(write(caller, "N", 1), 1);
  ASSERT_TRUE(wait_for("Press any key")) << seen;
  ASSERT_EQ(write(caller, "x", 1), 1);
  const Outcome o = door_testing::WaitExit(pid, {{caller, &seen}});
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.code, 0) << node.Log();
  EXPECT_EQ(fcntl(bbs, F_GETFL) & O_NONBLOCK, 0);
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

// The BBS shares the handed socket's flags with the door. A door that dies
// while a write waits on a caller who stopped reading (the socket then
// non-blocking for the wait) leaves it blocking, as the BBS had it.
TEST(Transport, HandedSocketFlagsComeBackAfterACrash) {
  Node node;
  node.UseDropFile("DOOR32.SYS", SynchronetDoor32(kHandedFd));
  const int small = 2048;
  int caller = -1, bbs = -1;
  ASSERT_TRUE(TcpPair(caller, bbs, small));
  setsockopt(bbs, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  const pid_t pid = StartOnHandedSocket(node, bbs);
  ASSERT_EQ(fcntl(bbs, F_GETFL) & O_NONBLOCK, 0);
  // Keys, never reading: each answer is a screen the caller does not take.
  fcntl(caller, F_SETFL, O_NONBLOCK);
  bool stuck = false;
  const std::int64_t end = NowMs() + kWaitSeconds * 1000;
  while (!stuck && NowMs() < end) {
    (void)!write(caller, "YNNNNNNNNN", 10);
    usleep(20000);
    if ((fcntl(bbs, F_GETFL) & O_NONBLOCK) == 0) continue;
    usleep(300000);  // still so: the door waits in its write
    stuck = (fcntl(bbs, F_GETFL) & O_NONBLOCK) != 0;
  }
  ASSERT_TRUE(stuck) << "the door never waited on the caller\n" << node.Log();
  kill(pid, SIGSEGV);
  const Outcome o = door_testing::WaitExit(pid);
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer takes the fault over after the restore and ends its way.
  EXPECT_TRUE(o.signal == SIGSEGV || (o.exited && o.code != 0));
#else
  EXPECT_EQ(o.signal, SIGSEGV);
#endif
  EXPECT_EQ(fcntl(bbs, F_GETFL) & O_NONBLOCK, 0) << "the BBS's socket left non-blocking";
  close(caller);
  close(bbs);
}

}  // namespace
