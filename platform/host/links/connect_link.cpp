#include "platform/host/links/connect_link.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The BBS listens before it starts the door; a connection that takes
// longer than this will not come.
constexpr int kConnectTimeoutMs = 10000;

}  // namespace

std::string ConnectLink::Endpoint() const {
  const bool v6 = spec_.address.find(':') != std::string::npos;
  return (v6 ? "[" + spec_.address + "]" : spec_.address) + ":" + std::to_string(spec_.tcp_port);
}

int ConnectLink::ConnectTo(const addrinfo& address, std::string& why) {
  const int fd = socket(address.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  if (connect(fd, address.ai_addr, address.ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) {
    why = std::strerror(errno);
    close(fd);
    return -1;
  }
  // The machine's wait: Ctrl-C at the local keyboard, SIGINT and an
  // asked-for end give up at once.
  const int ready = WaitWritable(fd, kConnectTimeoutMs);
  if (ready <= 0) {
    if (ready == 0) {
      why = "no answer";
    } else {
      why.clear();  // given up, not the sysop's to fix
    }
    close(fd);
    return -1;
  }
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
  if (error != 0) {
    why = std::strerror(error);
    close(fd);
    return -1;
  }
  return fd;
}

bool ConnectLink::Connect() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(spec_.tcp_port);
  if (const int r = getaddrinfo(spec_.address.c_str(), port.c_str(), &hints, &found); r != 0) {
    failure_ = "cannot find " + spec_.address + ": " + gai_strerror(r);
    return false;
  }
  std::string why;
  for (const addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
    fd_ = ConnectTo(*a, why);
    if (fd_ < 0 && why.empty()) break;  // an end was asked for
  }
  freeaddrinfo(found);
  if (fd_ < 0) {
    if (!why.empty()) failure_ = "cannot connect to " + Endpoint() + ": " + why;
    return false;
  }
  // A screen leaves in one write; Nagle would only hold its tail back.
  const int on = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  in_fd_ = out_fd_ = fd_;
  return true;
}

void ConnectLink::Disconnect() {
  if (fd_ >= 0) close(fd_);
  fd_ = in_fd_ = out_fd_ = -1;
}
