#include "platform/host/serve.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/cp437.h"
#include "platform/host/door_log.h"
#include "platform/host/keydecode.h"
#include "platform/host/links/link_charset.h"
#include "platform/host/links/rlogin_link.h"
#include "platform/host/links/telnet_link.h"
#include "platform/host/signals.h"
#include "platform/host/utf8.h"
#include "platform/host/wait.h"

namespace {

constexpr std::size_t kNameCapacity = 35;      // RealName and Alias
constexpr std::size_t kTerminalCapacity = 40;  // what the log shows of a terminal type
constexpr int kHeaderMs = 10000;               // an RLogin header comes at once or not at all
constexpr int kTerminalTypeMs = 2000;          // a telnet client answers within a round trip
constexpr int kNameIdleMs = 180000;            // the door's inactivity limit
constexpr int kSendMs = 30000;                 // as the links wait for a caller who does not read
constexpr int kNameTries = 3;
constexpr int kDefaultMinutes = 60;
constexpr int kMaxMinutes = 9999;
// The drop file's home: a folder no real path shares (see serve_files.h).
constexpr char kDropHostPath[] = "/QUIBBET-CALLER/DOOR32.SYS";
constexpr char kDropTail[] = "/DC:\\QUIBBET-CALLER\\DOOR32.SYS";

bool StartsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

bool ValidUtf8WithNonAscii(std::string_view raw) {
  return IsUtf8(raw) &&
         std::any_of(raw.begin(), raw.end(), [](char c) { return static_cast<std::uint8_t>(c) >= 0x80; });
}

[[noreturn]] void EndServe(int code, const std::string& text) {
  WriteDoorLog(text, code == 0 ? LogLevel::kEvent : LogLevel::kError);
  std::exit(code);
}

// A connection socket on fd, connected to a peer.
bool ConnectedSocket(int fd) {
  struct stat st {};
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

void HoldWithNull(int fd, int flags) {
  const int null_fd = open("/dev/null", flags | O_CLOEXEC);
  if (null_fd < 0) return;
  dup2(null_fd, fd);
  close(null_fd);
}

bool SameFile(int a, int b) {
  struct stat sa {
  }, sb{};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The caller's connection on a descriptor of its own; stdin and stdout
// then hold /dev/null, so the door never takes them for a terminal of the
// sysop's, and stderr too when it is the caller's connection (inetd).
int TakeConnection(HostSettings& settings, std::string& error) {
  int fd = -1;
  const std::optional<std::string>& fds = settings.listen_fds;
  const std::optional<std::string>& pid = settings.listen_pid;
  if (fds && (!pid || std::atol(pid->c_str()) == static_cast<long>(getpid()))) {
    if (*fds != "1") {
      error = "LISTEN_FDS=" + *fds + ": the door server takes one connection (Accept=yes)";
      return -1;
    }
    fd = 3;
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDNAMES");
  } else {
    fd = STDIN_FILENO;
  }
  if (!ConnectedSocket(fd)) {
    error = fd == 3 ? "descriptor 3 (LISTEN_FDS=1) is not a connected socket"
                    : "--serve needs the caller's connection on stdin (inetd, systemd Accept=yes) or as "
                      "descriptor 3 (LISTEN_FDS=1)";
    return -1;
  }
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0) {
    error = std::string("cannot keep the connection: ") + std::strerror(errno);
    return -1;
  }
  if (fd == 3) close(3);
  if (SameFile(STDERR_FILENO, own)) HoldWithNull(STDERR_FILENO, O_WRONLY);
  HoldWithNull(STDIN_FILENO, O_RDONLY);
  HoldWithNull(STDOUT_FILENO, O_WRONLY);
  // Nor has the door a terminal of its own then: a TERM inherited from
  // whoever started the super-server describes none, and looking it up
  // would only load curses for nothing. A sysop's terminal has its own type.
  if (settings.local.empty()) {
    unsetenv("TERM");
    settings.term.clear();
  }
  // The door's own descriptor: the lowest free one may be 3 again.
  return own;
}

std::string PeerName(int fd) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return "an unknown peer";
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (peer.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
    inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size());
    return std::string(text.data()) + " port " + std::to_string(ntohs(v4->sin_port));
  }
  if (peer.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size());
    return std::string(text.data()) + " port " + std::to_string(ntohs(v6->sin6_port));
  }
  return "a local socket";
}

// Waits up to timeout_ms for fd to have events; false on a timeout, and
// the program ends on a hang-up or termination signal.
bool WaitFor(int fd, short events, int timeout_ms, const std::string& peer) {
  Wait wait;
  const std::size_t slot = wait.Add(fd, events);
  int r = 0;
  do {
    r = wait.For(timeout_ms);
  } while (r < 0 && errno == EINTR && !EndSignalled());
  if (EndSignalled()) EndServe(0, "call from " + peer + ": a signal ended the door before the call began");
  return r > 0 && wait.Revents(slot) != 0;
}

void SendAll(int fd, std::string_view bytes, const std::string& peer) {
  const std::int64_t deadline = MonotonicMs() + kSendMs;
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const std::int64_t left = deadline - MonotonicMs();
      if (left > 0 && WaitFor(fd, POLLOUT, static_cast<int>(left), peer)) continue;
    }
    EndServe(0, "call from " + peer + ": the caller left before the call began");
  }
}

std::string_view ProtocolName(ServeProtocol protocol) {
  return protocol == ServeProtocol::kRlogin ? "rlogin" : "telnet";
}

// The caller's side of the connection while the server reads their name:
// bytes framed as the link will frame them.
struct CallerWire {
  int fd = -1;
  std::string peer;
  TelnetSession* telnet = nullptr;
  RloginWindowFilter* rlogin = nullptr;
  bool utf8 = false;
  Utf8KeyDecoder utf8_keys;

  void Put(std::string_view door_bytes) {
    std::string bytes;
    if (utf8) {
      AppendCallerUtf8(door_bytes, bytes);
    } else {
      bytes = door_bytes;
    }
    if (telnet != nullptr) {
      std::string wire;
      telnet->Send(bytes, wire);
      bytes = std::move(wire);
    }
    SendAll(fd, bytes, peer);
  }
  // One byte from the caller, as door bytes; false when none came in
  // timeout_ms. The program ends when the caller leaves.
  bool Get(std::string& door_bytes, int timeout_ms) {
    if (!WaitFor(fd, POLLIN, timeout_ms, peer)) return false;
    char byte = 0;
    const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (n <= 0) EndServe(0, "call from " + peer + ": the caller left before giving a name");
    std::string bytes;
    if (telnet != nullptr) {
      std::string replies;
      telnet->Receive(&byte, 1, bytes, replies);
      if (!replies.empty()) SendAll(fd, replies, peer);
    } else if (rlogin != nullptr) {
      rlogin->Feed(&byte, 1, bytes);
    } else {
      bytes.assign(1, byte);
    }
    for (char c : bytes) {
      if (utf8) {
        utf8_keys.Feed(static_cast<std::uint8_t>(c), door_bytes);
      } else {
        door_bytes += c;
      }
    }
    return true;
  }
};

// The local login's prompt and rules on the caller's screen, until a name
// is given; three empty lines end the call.
std::string AskName(CallerWire& wire, std::uint8_t emulation, std::string_view title) {
  KeyDecoder keys = KeyDecoder::ForCaller();
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    wire.Put(LoginScreen(emulation, title, attempt > 0));
    NameLine line;
    bool ended = false;
    while (!ended) {
      std::string bytes;
      if (!wire.Get(bytes, kNameIdleMs))
        EndServe(0, "call from " + wire.peer + ": no name typed in " + std::to_string(kNameIdleMs / 1000) +
                        " seconds; the connection ends");
      std::vector<std::uint8_t> typed;
      for (char c : bytes) keys.Feed(static_cast<std::uint8_t>(c), typed);
      std::string echo;
      for (std::size_t i = 0; i < typed.size() && !ended; ++i) ended = line.Key(typed[i], echo);
      if (!echo.empty()) wire.Put(echo);
    }
    std::string name = PeerText(line.Text(), kNameCapacity);
    if (!name.empty()) return name;
  }
  EndServe(
      0, "call from " + wire.peer + ": no name given in " + std::to_string(kNameTries) + " tries; the connection ends");
}

// A connection whose RLogin header is no use ends before anything is sent.
[[noreturn]] void RefuseHeader(const std::string& peer, std::string_view why) {
  std::string line = "rlogin call from ";
  line += peer;
  line += ": ";
  line += why;
  line += "; the connection ends, nothing sent";
  EndServe(0, line);
}

// Reads the RLogin header within kHeaderMs: what of the connection's bytes
// is taken is the header alone, so the keys after it stay for the link.
RloginHeader ReadRloginHeader(int fd, const std::string& peer) {
  const std::int64_t deadline = MonotonicMs() + kHeaderMs;
  std::string taken;
  std::array<char, kRloginHeaderBytes> buf{};
  for (;;) {
    const std::int64_t left = deadline - MonotonicMs();
    if (left <= 0 || !WaitFor(fd, POLLIN, static_cast<int>(left), peer))
      RefuseHeader(peer, "no RLogin header within " + std::to_string(kHeaderMs / 1000) + " seconds");
    const ssize_t n = recv(fd, buf.data(), buf.size() - taken.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) RefuseHeader(peer, "the connection ended before the header's fourth NUL");
    std::string seen = taken;
    seen.append(buf.data(), static_cast<std::size_t>(n));
    RloginHeader header;
    std::size_t length = 0;
    const RloginHeaderState state = ParseRloginHeader(seen, header, length);
    if (state == RloginHeaderState::kBad) {
      RefuseHeader(peer, seen[0] != '\0'
                             ? "the header does not begin with a NUL"
                             : "the header is longer than " + std::to_string(kRloginHeaderBytes) + " bytes");
    }
    // What is seen so far is all header: taken for good, waiting for more.
    const std::size_t take =
        state == RloginHeaderState::kComplete ? length - taken.size() : static_cast<std::size_t>(n);
    if (recv(fd, buf.data(), take, MSG_DONTWAIT) != static_cast<ssize_t>(take))
      RefuseHeader(peer, "the connection failed while its header was read");
    taken.append(buf.data(), take);
    if (state == RloginHeaderState::kComplete) return header;
  }
}

// Option negotiation until the client has told its terminal type, or
// said it will not, or kTerminalTypeMs have passed; keys typed meanwhile
// stay for the name prompt.
void AwaitTerminalType(int fd, TelnetSession& session, const std::string& peer) {
  std::string wire;
  session.Start(wire);
  session.AskTerminalType(wire);
  SendAll(fd, wire, peer);
  const std::int64_t deadline = MonotonicMs() + kTerminalTypeMs;
  std::array<char, 1024> buf{};
  while (!session.TerminalTypeAnswered()) {
    const std::int64_t left = deadline - MonotonicMs();
    if (left <= 0 || !WaitFor(fd, POLLIN, static_cast<int>(left), peer)) return;
    const ssize_t n = recv(fd, buf.data(), buf.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) EndServe(0, "telnet call from " + peer + ": the caller left before the call began");
    const auto size = static_cast<std::size_t>(n);
    const std::size_t negotiation = session.NegotiationPrefix(buf.data(), size);
    if (negotiation > 0 && recv(fd, buf.data(), negotiation, MSG_DONTWAIT) == static_cast<ssize_t>(negotiation)) {
      std::string typed, replies;
      session.Receive(buf.data(), negotiation, typed, replies);
      SendAll(fd, replies, peer);
    }
    if (negotiation < size) return;
  }
}

const char* EmulationName(std::uint8_t emulation) {
  return emulation == 0 ? "ASCII" : emulation == 2 ? "AVATAR" : "ANSI";
}

}  // namespace

bool ServeArgument(int argc, char** argv, ServeProtocol& protocol, std::string& error) {
  protocol = ServeProtocol::kNone;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    std::string_view value;
    if (a == "--serve") {
      value = i + 1 < argc ? std::string_view(argv[i + 1]) : std::string_view();
    } else if (StartsWith(a, "--serve=")) {
      value = a.substr(8);
    } else {
      continue;
    }
    if (value == "rlogin") {
      protocol = ServeProtocol::kRlogin;
    } else if (value == "telnet") {
      protocol = ServeProtocol::kTelnet;
    } else {
      error = "--serve takes rlogin or telnet";
      return false;
    }
    return true;
  }
  return true;
}

std::string RloginCallerName(std::string_view server_user) {
  // A gateway's "[TAG]" before the name says which BBS the caller comes
  // from: the name is what follows it.
  const std::size_t close = server_user.find(']');
  if (!server_user.empty() && server_user[0] == '[' && close != std::string_view::npos &&
      close + 1 < server_user.size())
    server_user.remove_prefix(close + 1);
  return PeerText(server_user, kNameCapacity);
}

std::uint8_t EmulationForTerminal(std::string_view type) {
  const std::string t = LowerAscii(type);
  if (StartsWith(t, "avatar") || StartsWith(t, "avt")) return 2;
  if (t == "dumb" || t == "ascii" || t == "tty") return 0;
  return 1;
}

std::int32_t RateFromSpeed(std::string_view speed) {
  if (speed.empty() || speed.size() > 9) return 0;
  std::int32_t rate = 0;
  for (char c : speed) {
    if (c < '0' || c > '9') return 0;
    rate = rate * 10 + (c - '0');
  }
  return rate;
}

std::string PeerText(std::string_view raw, std::size_t capacity) {
  std::string text;
  if (ValidUtf8WithNonAscii(raw)) {
    Utf8KeyDecoder decoder;
    for (char c : raw) decoder.Feed(static_cast<std::uint8_t>(c), text);
  } else {
    text = raw;
  }
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 32 || byte == 127) continue;
    if (out.size() == capacity) break;
    out += c;
  }
  return out;
}

int NodeFromInstance(std::string_view instance) {
  if (instance.empty() || instance[0] < '0' || instance[0] > '9') return 1;
  unsigned count = 0;
  for (char c : instance) {
    if (c < '0' || c > '9') break;
    count = (count * 10 + static_cast<unsigned>(c - '0')) % 255;
  }
  return static_cast<int>(count) + 1;
}

bool MinutesSetting(const char* value, int& minutes, std::string& error) {
  minutes = kDefaultMinutes;
  if (value == nullptr || *value == '\0') return true;
  const std::string_view v = value;
  int n = 0;
  bool ok = v.size() <= 4;
  for (char c : v) {
    ok = ok && c >= '0' && c <= '9';
    if (ok) n = n * 10 + (c - '0');
  }
  if (!ok || n < 1 || n > kMaxMinutes) {
    error = "QUIBBET_MINUTES=" + PeerText(v, 40) + ": not a number of minutes from 1 to " + std::to_string(kMaxMinutes);
    return false;
  }
  minutes = n;
  return true;
}

std::string Door32For(const ServedCaller& caller) {
  const std::string lines[] = {
      "2",   // a telnet-like caller on COM1, through the link the server set up
      "-1",  // no descriptor to hand over: COM1's link has it already
      std::to_string(caller.rate),
      "Quibbet door server",
      "0",
      caller.name,
      caller.name,
      "0",
      std::to_string(caller.minutes),
      std::to_string(caller.emulation),
      std::to_string(caller.node),
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

bool NameLine::Key(std::uint8_t key, std::string& echo) {
  if (scan_next_) {
    scan_next_ = false;
    return false;
  }
  if (key == 13) {
    echo += "\r\n";
    return true;
  }
  if (key == 0) {
    scan_next_ = true;  // an extended key: its scan code follows
    return false;
  }
  if (key == 8 || key == 127) {
    if (!text_.empty()) {
      text_.pop_back();
      echo += "\b \b";
    }
    return false;
  }
  if (key < 32 || text_.size() >= kMaxLine) return false;
  text_ += static_cast<char>(key);
  echo += static_cast<char>(key);
  return false;
}

std::string LoginScreen(std::uint8_t emulation, std::string_view title, bool again) {
  std::string out;
  int colour = -1;
  auto tinted = [&](std::string_view text) {
    for (char c : text) {
      const auto b = static_cast<std::uint8_t>(c);
      // The login's tints: capitals white, small letters cyan, the rest blue.
      const int tint = b >= 'A' && b <= 'Z' ? 15 : b >= 'a' && b <= 'z' ? 11 : b >= 32 && b <= 127 ? 9 : 1;
      if (tint != colour && emulation == 1) {
        out += tint == 15   ? "\x1b[1;37;40m"
               : tint == 11 ? "\x1b[1;36;40m"
               : tint == 9  ? "\x1b[1;34;40m"
                            : "\x1b[0;34;40m";
      } else if (tint != colour && emulation == 2) {
        out += {'\x16', '\x01', static_cast<char>(tint)};
      }
      colour = tint;
      out += c;
    }
  };
  if (!again) {
    out += emulation == 1 ? "\x1b[2J\x1b[H" : "\f";
    tinted("* " + std::string(title) + " Local Login");
    out += "\r\n";
  }
  tinted("* Enter your name: ");
  return out;
}

void TakeServedCall(ServeProtocol protocol, std::string_view title, Charset charset, HostSettings& settings,
                    ServedCall& call) {
  std::string error;
  ServedCaller caller;
  if (!MinutesSetting(settings.minutes.c_str(), caller.minutes, error)) EndServe(kExitServeSetting, error);
  const int fd = TakeConnection(settings, error);
  if (fd < 0) EndServe(kExitServeSetting, error);
  caller.node = NodeFromInstance(settings.instance);

  CallerWire wire;
  wire.fd = fd;
  wire.peer = PeerName(fd);
  wire.utf8 = charset == Charset::kUtf8;
  std::string terminal;
  if (protocol == ServeProtocol::kRlogin) {
    const RloginHeader header = ReadRloginHeader(fd, wire.peer);
    const std::size_t slash = header.terminal.find('/');
    terminal = header.terminal.substr(0, slash);
    caller.rate = slash == std::string::npos ? 0 : RateFromSpeed(header.terminal.substr(slash + 1));
    caller.emulation = EmulationForTerminal(terminal);
    SendAll(fd, std::string_view("\0", 1), wire.peer);
    caller.name = RloginCallerName(header.server_user);
    auto filter = std::make_unique<RloginWindowFilter>();
    if (caller.name.empty()) {
      wire.rlogin = filter.get();
      caller.name = AskName(wire, caller.emulation, title);
    }
    call.link = std::make_unique<RloginLink>(fd, *filter);
    call.setting.kind = LinkKind::kRlogin;
    call.setting.text = "RLogin connection from " + wire.peer;
  } else {
    if (!TelnetSession::Available(error)) EndServe(kExitServeSetting, error);
    auto session = std::make_unique<TelnetSession>(true);
    AwaitTerminalType(fd, *session, wire.peer);
    terminal = session->TerminalType();
    caller.emulation = EmulationForTerminal(terminal);
    wire.telnet = session.get();
    caller.name = AskName(wire, caller.emulation, title);
    call.setting.kind = LinkKind::kTelnet;
    call.setting.handed = true;
    call.setting.fd = fd;
    call.setting.text = "telnet connection from " + wire.peer;
    call.link = std::make_unique<TelnetLink>(call.setting, std::move(session));
  }
  call.setting.fd = fd;
  const std::string shown_terminal = PeerText(terminal, kTerminalCapacity);
  WriteDoorLog(std::string(ProtocolName(protocol)) + " call from " + wire.peer + ": \"" + LogTextToUtf8(caller.name) +
               "\", terminal \"" + LogTextToUtf8(shown_terminal) + "\" (" + EmulationName(caller.emulation) + ")" +
               (caller.rate > 0 ? ", " + std::to_string(caller.rate) + " bps" : "") + ", node " +
               std::to_string(caller.node) + ", " + std::to_string(caller.minutes) + " minutes");
  call.drop_path = kDropHostPath;
  call.drop_file = Door32For(caller);
  call.tail = kDropTail;
}
