#include "testing/loopback.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/host/wait.h"

namespace door_testing {

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  return a;
}

// A socket bound to a free loopback port, which it puts in port, and
// listening there when asked; -1 when none can be had. Without
// SO_REUSEADDR: a listener that asks for it cannot bind the port either.
int BoundOnLoopback(int& port, bool listening) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  socklen_t size = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (listening && listen(s, 1) != 0) ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
    close(s);
    return -1;
  }
  port = ntohs(a.sin_port);
  return s;
}

// Inodes of the sockets listening on port, from one of /proc/net/tcp{,6}.
void ListeningInodes(const std::string& table, int port, std::vector<std::string>& inodes) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const std::size_t colon = local.rfind(':');
    if (state != "0A" || colon == std::string::npos) continue;
    if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.push_back(inode);
  }
}

}  // namespace

std::int64_t NowMs() { return MonotonicMs(); }

int ListenOnLoopback(int& port) { return BoundOnLoopback(port, true); }

int ConnectWhenListening(int port, int receive_buffer) {
  const std::int64_t end = NowMs() + kWaitSeconds * 1000;
  while (NowMs() < end) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    const sockaddr_in a = Loopback(port);
    if (connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return s;
    close(s);
    usleep(10000);
  }
  return -1;
}

bool TcpPair(int& caller, int& bbs, int caller_receive_buffer) {
  int port = 0;
  const int listener = ListenOnLoopback(port);
  if (listener < 0) return false;
  caller = ConnectWhenListening(port, caller_receive_buffer);
  bbs = accept(listener, nullptr, nullptr);
  close(listener);
  return caller >= 0 && bbs >= 0;
}

int UnusedPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(0);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
  close(s);
  return ntohs(a.sin_port);
}

int PortNobodyListensOn(int& port) { return BoundOnLoopback(port, false); }

bool ListensOn(pid_t pid, int port) {
  std::vector<std::string> inodes;
  ListeningInodes("/proc/net/tcp", port, inodes);
  ListeningInodes("/proc/net/tcp6", port, inodes);
  if (inodes.empty()) return false;
  // The door, or the door below a program it runs under (strace).
  std::vector<pid_t> family = {pid};
  std::error_code ec;
  for (std::size_t i = 0; i < family.size(); ++i) {
    const std::string proc = "/proc/" + std::to_string(family[i]);
    for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", ec)) {
      const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
      for (const std::string& inode : inodes)
        if (target == "socket:[" + inode + "]") return true;
    }
    for (const auto& task : std::filesystem::directory_iterator(proc + "/task", ec)) {
      std::ifstream children(task.path() / "children");
      for (pid_t child = 0; children >> child;) family.push_back(child);
    }
  }
  return false;
}

}  // namespace door_testing
