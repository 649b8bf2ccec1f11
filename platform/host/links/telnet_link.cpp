#include "platform/host/links/telnet_link.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/signals.h"
#include "platform/host/wait.h"

namespace {

// What the door agrees to when the caller asks: it echoes and suppresses
// go-ahead itself, takes binary both ways, and wants the window size.
constexpr telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT}, {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};
// The same, and the caller's terminal type asked for.
constexpr telnet_telopt_t kOptionsWithTerminalType[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT}, {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},  {-1, 0, 0},
};

// libtelnet (and the zlib it brings) is loaded when the first telnet
// session begins: a door on any other link never maps them, which keeps
// the private pages of each of many idle nodes down.
constexpr char kLibTelnet[] = "libtelnet.so.2";

struct TelnetLibrary {
  decltype(&telnet_init) init = nullptr;
  decltype(&telnet_free) free = nullptr;
  decltype(&telnet_negotiate) negotiate = nullptr;
  decltype(&telnet_send) send = nullptr;
  decltype(&telnet_recv) recv = nullptr;
  decltype(&telnet_ttype_send) ttype_send = nullptr;
  std::string error;  // why it could not be loaded; empty when it was
};

template <typename F>
void Resolve(void* library, const char* name, F& f, std::string& error) {
  f = reinterpret_cast<F>(dlsym(library, name));
  if (f == nullptr && error.empty()) error = std::string("libtelnet has no ") + name;
}

const TelnetLibrary& Telnet() {
  static const TelnetLibrary library = [] {
    TelnetLibrary l;
    void* handle = dlopen(kLibTelnet, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      l.error = std::string("cannot load ") + kLibTelnet + ": " + (why != nullptr ? why : "unknown error");
      return l;
    }
    Resolve(handle, "telnet_init", l.init, l.error);
    Resolve(handle, "telnet_free", l.free, l.error);
    Resolve(handle, "telnet_negotiate", l.negotiate, l.error);
    Resolve(handle, "telnet_send", l.send, l.error);
    Resolve(handle, "telnet_recv", l.recv, l.error);
    Resolve(handle, "telnet_ttype_send", l.ttype_send, l.error);
    return l;
  }();
  return library;
}

telnet_t* StartTelnet(const telnet_telopt_t* options, telnet_event_handler_t handler, void* user) {
  const TelnetLibrary& l = Telnet();
  return l.error.empty() ? l.init(options, handler, 0, user) : nullptr;
}

// A connection gone within this time, having sent only option
// negotiation, was no caller.
constexpr int kTrialMs = 1000;

constexpr unsigned char kIac = TELNET_IAC, kSb = TELNET_SB, kSe = TELNET_SE;

bool IsVerb(unsigned char byte) { return byte >= TELNET_WILL && byte <= TELNET_DONT; }

}  // namespace

TelnetSession::TelnetSession(bool ask_terminal_type)
    : ask_terminal_type_(ask_terminal_type),
      telnet_(StartTelnet(ask_terminal_type ? kOptionsWithTerminalType : kOptions, &TelnetSession::OnEvent, this)) {}

bool TelnetSession::Available(std::string& why) {
  why = Telnet().error;
  return why.empty();
}

TelnetSession::~TelnetSession() {
  if (telnet_ != nullptr) Telnet().free(telnet_);
}

void TelnetSession::OnEvent(telnet_t* telnet, telnet_event_t* event, void* user) {
  auto* self = static_cast<TelnetSession*>(user);
  switch (event->type) {
    case TELNET_EV_SEND:
      if (self->wire_ != nullptr) self->wire_->append(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_DATA:
      self->Data(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_SUBNEGOTIATION:
      if (event->sub.telopt == TELNET_TELOPT_NAWS && event->sub.size == 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(event->sub.buffer);
        self->columns_ = b[0] << 8 | b[1];
        self->rows_ = b[2] << 8 | b[3];
      }
      break;
    case TELNET_EV_WILL:
      if (self->ask_terminal_type_ && event->neg.telopt == TELNET_TELOPT_TTYPE) Telnet().ttype_send(telnet);
      break;
    case TELNET_EV_WONT:
      if (event->neg.telopt == TELNET_TELOPT_TTYPE) self->terminal_type_refused_ = true;
      break;
    case TELNET_EV_TTYPE:
      if (event->ttype.cmd == TELNET_TTYPE_IS && self->terminal_type_.empty()) {
        self->terminal_type_ = event->ttype.name != nullptr ? event->ttype.name : "";
        if (self->terminal_type_.empty()) self->terminal_type_refused_ = true;
      }
      break;
    default:
      break;  // other commands and a client's protocol slips are ignored
  }
}

void TelnetSession::Data(const char* bytes, std::size_t size) {
  if (data_ != nullptr) data_->append(bytes, size);
}

void TelnetSession::Start(std::string& wire) {
  wire_ = &wire;
  if (telnet_ != nullptr) {
    Telnet().negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    Telnet().negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    Telnet().negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    Telnet().negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    Telnet().negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
    Telnet().negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
  }
  wire_ = nullptr;
}

void TelnetSession::AskTerminalType(std::string& wire) {
  if (!ask_terminal_type_ || telnet_ == nullptr) return;
  wire_ = &wire;
  Telnet().negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
  wire_ = nullptr;
}

void TelnetSession::Send(std::string_view data, std::string& wire) {
  wire_ = &wire;
  if (telnet_ != nullptr) Telnet().send(telnet_, data.data(), data.size());
  wire_ = nullptr;
}

void TelnetSession::Receive(const char* bytes, std::size_t size, std::string& data, std::string& wire) {
  // Only what the door takes reaches libtelnet, as whole commands.
  pass_.clear();
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    switch (in_) {
      case In::kData:
        if (c == kIac) {
          in_ = In::kIac;
        } else {
          pass_ += static_cast<char>(c);
        }
        break;
      case In::kIac:
        Command(c);
        break;
      case In::kVerb:
        in_ = In::kData;
        if (Answered(verb_, c)) {
          pass_ += static_cast<char>(kIac);
          pass_ += static_cast<char>(verb_);
          pass_ += static_cast<char>(c);
        }
        break;
      case In::kSbOption:
        sb_option_ = c;
        sb_.clear();
        sb_overflow_ = false;
        in_ = In::kSb;
        break;
      case In::kSb:
      case In::kSbIac:
        if (in_ == In::kSb && c == kIac) {
          in_ = In::kSbIac;
          break;
        }
        if (in_ == In::kSbIac && c == kSe) {
          in_ = In::kData;
          EndSubnegotiation();
          break;
        }
        if (in_ == In::kSbIac && c != kIac) {
          Command(c);  // a command inside it ends it, with no effect
          break;
        }
        in_ = In::kSb;
        if (sb_.size() < kSubnegotiationBytes) {
          sb_ += static_cast<char>(c);
        } else {
          sb_overflow_ = true;
        }
        break;
    }
  }
  wire_ = &wire;
  data_ = &data;
  if (telnet_ != nullptr && !pass_.empty()) Telnet().recv(telnet_, pass_.data(), pass_.size());
  wire_ = nullptr;
  data_ = nullptr;
}

void TelnetSession::Command(unsigned char byte) {
  if (byte == kIac) {
    pass_ += static_cast<char>(kIac);  // FFh typed
    pass_ += static_cast<char>(kIac);
    in_ = In::kData;
  } else if (IsVerb(byte)) {
    verb_ = byte;
    in_ = In::kVerb;
  } else if (byte == kSb) {
    in_ = In::kSbOption;
  } else {
    in_ = In::kData;  // NOP, AYT, GA and the like: nothing for the door
  }
}

bool TelnetSession::Answered(unsigned char verb, unsigned char option) {
  // libtelnet answers a change of state once and nothing else, except a
  // refusal, which it repeats for every request: the door refuses once.
  if (verb != TELNET_WILL && verb != TELNET_DO) return true;
  const bool us = verb == TELNET_DO;
  for (const telnet_telopt_t* o = ask_terminal_type_ ? kOptionsWithTerminalType : kOptions; o->telopt >= 0; ++o) {
    if (o->telopt == option && (us ? o->us == TELNET_WILL : o->him == TELNET_DO)) return true;
  }
  std::bitset<256>& refused = us ? refused_us_ : refused_him_;
  if (refused.test(option)) return false;
  refused.set(option);
  return true;
}

void TelnetSession::EndSubnegotiation() {
  const bool wanted = sb_option_ == TELNET_TELOPT_NAWS || (ask_terminal_type_ && sb_option_ == TELNET_TELOPT_TTYPE);
  if (!wanted || sb_overflow_) return;
  pass_ += static_cast<char>(kIac);
  pass_ += static_cast<char>(kSb);
  pass_ += static_cast<char>(sb_option_);
  for (char c : sb_) {
    pass_ += c;
    if (static_cast<unsigned char>(c) == kIac) pass_ += c;
  }
  pass_ += static_cast<char>(kIac);
  pass_ += static_cast<char>(kSe);
}

std::size_t TelnetSession::NegotiationPrefix(const char* bytes, std::size_t size) const {
  In in = in_;
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    switch (in) {
      case In::kData:
        if (c != kIac) return i;
        in = In::kIac;
        break;
      case In::kSbIac:
        if (c == kSe || c == kIac) {
          in = c == kSe ? In::kData : In::kSb;
          break;
        }
        [[fallthrough]];
      case In::kIac:
        if (IsVerb(c)) {
          in = In::kVerb;
        } else if (c == kSb) {
          in = In::kSbOption;
        } else {
          return i;  // FFh typed, or a command
        }
        break;
      case In::kVerb:
        in = In::kData;
        break;
      case In::kSbOption:
      case In::kSb:
        in = in == In::kSb && c == kIac ? In::kSbIac : In::kSb;
        break;
    }
  }
  return size;
}

TelnetLink::~TelnetLink() {
  CloseIfOpen();
  if (listen_fd_ >= 0) close(listen_fd_);
}

std::string TelnetLink::Endpoint() const {
  const bool v6 = spec_.address.find(':') != std::string::npos;
  return (v6 ? "[" + spec_.address + "]" : spec_.address) + ":" + std::to_string(spec_.tcp_port);
}

std::string TelnetLink::Identification() const {
  if (spec_.handed)
    return std::string(spec_.raw ? "Quibbet socket link" : "Quibbet telnet link") + " on socket " +
           std::to_string(spec_.fd);
  return "Quibbet telnet link on " + Endpoint();
}

bool TelnetLink::Adopt() {
  const int fd = spec_.fd;
  struct stat st {};
  int type = 0;
  socklen_t size = sizeof type;
  sockaddr_storage peer{};
  socklen_t peer_size = sizeof peer;
  if (fd < 0 || fstat(fd, &st) != 0) {
    failure_ = "not an open descriptor of the door (the BBS has to pass the caller's socket down)";
  } else if (!S_ISSOCK(st.st_mode)) {
    failure_ = "not a socket";
  } else if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) {
    failure_ = "not a stream socket";
  } else if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
    failure_ = std::string("not a connected socket: ") + std::strerror(errno);
  }
  if (!failure_.empty()) return false;
  // The BBS shares the socket: its flags and TCP_NODELAY are lent (see
  // HostLink::Open).
  fd_ = in_fd_ = out_fd_ = fd;
  // The BBS has negotiated the options with the caller already; asking
  // again would only echo back through the caller's client. Whatever the
  // caller asks from now on is answered as on the door's own listener.
  if (!session_) session_ = std::make_unique<TelnetSession>();
  return true;
}

bool TelnetLink::Listen() {
  sockaddr_storage addr{};
  socklen_t size = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
  const auto port = htons(static_cast<std::uint16_t>(spec_.tcp_port));
  if (inet_pton(AF_INET, spec_.address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = port;
    size = sizeof *v4;
  } else if (inet_pton(AF_INET6, spec_.address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = port;
    size = sizeof *v6;
  } else {
    failure_ = spec_.text + ": not an IP address";
    return false;
  }
  listen_fd_ = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int on = 1;
  if (listen_fd_ < 0 || setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), size) != 0 || listen(listen_fd_, 1) != 0) {
    failure_ = "cannot listen on " + Endpoint() + ": " + std::strerror(errno);
    if (listen_fd_ >= 0) close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  return true;
}

bool TelnetLink::Connect() {
  if (!TelnetSession::Available(failure_)) return false;
  if (spec_.handed) return Adopt();
  if (listen_fd_ < 0 && !Listen()) return false;
  std::string wire;
  for (;;) {
    if (!WaitReadable(listen_fd_)) return false;  // given up: failure_ stays empty
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
      failure_ = "cannot take a caller: " + std::string(std::strerror(errno));
      return false;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    session_ = std::make_unique<TelnetSession>();
    wire.clear();
    session_->Start(wire);
    const Trial trial = TryCaller(fd, wire);
    if (trial == Trial::kCaller) {
      fd_ = fd;
      break;
    }
    close(fd);
    session_.reset();
    if (trial == Trial::kGiveUp) return false;
  }
  // One caller per door: whoever comes next is refused, not queued.
  close(listen_fd_);
  listen_fd_ = -1;
  in_fd_ = out_fd_ = fd_;
  QueueWire(wire);
  return true;
}

TelnetLink::Trial TelnetLink::TryCaller(int fd, std::string& wire) {
  const std::int64_t deadline = MonotonicMs() + kTrialMs;
  std::array<char, 1024> buf;
  for (;;) {
    while (!wire.empty()) {
      const ssize_t n = send(fd, wire.data(), wire.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        wire.erase(0, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;  // the rest goes with the door's first screen
      } else {
        return Trial::kGone;
      }
    }
    if (EndSignalled()) return Trial::kGiveUp;
    const std::int64_t left = deadline - MonotonicMs();
    if (left <= 0) return Trial::kCaller;
    Wait wait;
    const std::size_t slot = wait.Add(fd, POLLIN);
    if (wait.For(static_cast<int>(left)) < 0 && errno != EINTR) return Trial::kGiveUp;
    if (wait.Revents(slot) == 0) continue;
    // Looked at before it is taken: what the caller typed stays in the
    // socket for the door to read as keys.
    const ssize_t got = recv(fd, buf.data(), buf.size(), MSG_PEEK | MSG_DONTWAIT);
    if (got == 0) return Trial::kGone;
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return Trial::kGone;  // ECONNRESET
    }
    const auto size = static_cast<std::size_t>(got);
    const std::size_t negotiation = session_->NegotiationPrefix(buf.data(), size);
    if (negotiation > 0 && recv(fd, buf.data(), negotiation, MSG_DONTWAIT) == static_cast<ssize_t>(negotiation)) {
      std::string typed;
      session_->Receive(buf.data(), negotiation, typed, wire);
    }
    if (negotiation < size) return Trial::kCaller;
  }
}

void TelnetLink::Disconnect() {
  if (fd_ >= 0) close(fd_);
  fd_ = in_fd_ = out_fd_ = -1;
}

void TelnetLink::Frame(std::string_view door_bytes, std::string& wire) {
  if (spec_.raw) {
    HostLink::Frame(door_bytes, wire);
    return;
  }
  scratch_.clear();
  Encode(door_bytes, scratch_);
  session_->Send(scratch_, wire);
}

void TelnetLink::Unframe(const char* data, std::size_t size, std::string& door_bytes) {
  if (spec_.raw) {
    HostLink::Unframe(data, size, door_bytes);
    return;
  }
  scratch_.clear();
  std::string replies;
  session_->Receive(data, size, scratch_, replies);
  QueueWire(replies);
  door_bytes += scratch_;
}
