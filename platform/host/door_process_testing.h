// Test support for running the real door as a BBS does: a node directory
// with a drop file and a question file, the program started with chosen
// fds for stdin, stdout and stderr and extra environment, and bounded
// waits for its output and its end. Every wait has a generous bound;
// nothing here measures how long anything took.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace door_testing {

constexpr int kWaitSeconds = 20;

inline std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A TCP port nobody listens on right now, on the loopback address.
inline int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
  close(s);
  return ntohs(a.sin_port);
}

// A socket listening on a free loopback port, which it puts in port; -1
// when none can be had. Another listener on that port then fails.
inline int ListenOnLoopback(int& port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
    close(s);
    return -1;
  }
  port = ntohs(a.sin_port);
  return s;
}

// Connects to 127.0.0.1:port, trying again while the door is not yet
// listening; up to kWaitSeconds. -1 when it never listens. A receive
// buffer size, when given, is set before connecting.
inline int ConnectWhenListening(int port, int receive_buffer = 0) {
  const std::int64_t end = NowMs() + kWaitSeconds * 1000;
  while (NowMs() < end) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    close(s);
    usleep(10000);
  }
  return -1;
}

// A scratch node directory: DOOR.SYS for COM1 at 38400 with an hour left
// (or the seconds given) in ANSI, and fifty questions (question 1 may be
// given).
class Node {
 public:
  explicit Node(const std::string& first_question = "Have you ever tested question 1?", int seconds_left = 3600) {
    char tmpl[] = "/tmp/quibbet-node-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::ofstream doorsys(dir_ + "/DOOR.SYS", std::ios::binary);
    const std::string seconds = std::to_string(seconds_left);
    const char* lines[20] = {"COM1:", "38400", "8",  "1", "N", "Y", "Y", "Y",             "Anytown", "Jane Caller",
                             "x",     "x",     "x", "x", "x", "x", "x", seconds.c_str(), "x",       "GR"};
    for (const char* l : lines) doorsys << l << "\r\n";
    std::ofstream questions(dir_ + "/QUESTION.DAT", std::ios::binary);
    questions << first_question << "\r\n";
    for (int i = 2; i <= 50; ++i) questions << "Have you ever tested question " << i << "?\r\n";
  }
  ~Node() { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  const std::string& Dir() const { return dir_; }
  std::string DropFileArg() const { return "/D" + dir_ + "/" + drop_name_; }
  // Another drop file for the command line to name (DOOR32.SYS).
  void UseDropFile(const std::string& name, const std::string& content) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
    drop_name_ = name;
  }
  // The door's log file in the node directory, its setting, and its text.
  std::string LogPath() const { return dir_ + "/door.log"; }
  std::string LogSetting() const { return "QUIBBET_LOG=" + LogPath(); }
  std::string Log() const {
    std::ifstream in(LogPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Waits up to kWaitSeconds for text to be in the log.
  bool WaitLog(const std::string& text) const {
    const std::int64_t end = NowMs() + kWaitSeconds * 1000;
    while (Log().find(text) == std::string::npos) {
      if (NowMs() > end) return false;
      usleep(20000);
    }
    return true;
  }

 private:
  std::string dir_;
  std::string drop_name_ = "DOOR.SYS";
};

struct Outcome {
  bool exited = false;  // false: killed by a signal, or did not end in time
  int code = -1;
  int signal = 0;
};

inline Outcome Decode(int status) {
  Outcome o;
  if (WIFEXITED(status)) {
    o.exited = true;
    o.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    o.signal = WTERMSIG(status);
  }
  return o;
}

// In the child: runs the door in dir with a plain environment plus env.
// An entry of env replaces the plain one of its name ("TERM=dumb"); a name
// alone ("TERM") leaves that variable out.
[[noreturn]] inline void ExecDoor(const std::string& dir, const std::vector<std::string>& args,
                                  const std::vector<std::string>& env = {}) {
  if (chdir(dir.c_str()) != 0) _exit(126);
  std::vector<std::string> all = {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "LANG=C.UTF-8", "HOME=/tmp"};
  for (const std::string& e : env) {
    const std::string name = e.substr(0, e.find('='));
    std::erase_if(all, [&](const std::string& a) { return a.compare(0, name.size() + 1, name + "=") == 0; });
    if (e.find('=') != std::string::npos) all.push_back(e);
  }
  std::vector<char*> argv, envp;
  std::string binary = QUIBBET_BINARY;
  argv.push_back(binary.data());
  for (const auto& a : args) argv.push_back(strdup(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : all) envp.push_back(e.data());
  envp.push_back(nullptr);
  execve(binary.c_str(), argv.data(), envp.data());
  _exit(127);
}

// Reads whatever fd has now (or within wait_ms) onto out; false at its end.
inline bool ReadSome(int fd, std::string& out, int wait_ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, wait_ms) <= 0) return true;
  char buf[4096];
  const ssize_t n = read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  out.append(buf, static_cast<std::size_t>(n));
  return true;
}

// What a terminal would show of output, near enough to find words in:
// escape sequences (colours, cursor moves, charset selection) and the
// charset shifts SO and SI left out.
inline std::string Visible(const std::string& out) {
  std::string text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\x0e' || out[i] == '\x0f') continue;
    if (out[i] != '\x1b') {
      text += out[i];
      continue;
    }
    if (i + 1 < out.size() && out[i + 1] == '[') {
      i += 2;
      while (i < out.size() && !(out[i] >= 0x40 && out[i] <= 0x7e)) ++i;
    } else if (i + 1 < out.size() && (out[i + 1] == '(' || out[i + 1] == ')')) {
      i += 2;
    } else {
      ++i;
    }
  }
  return text;
}

// The data in telnet wire bytes: IAC IAC as one FFh, commands and option
// negotiations (the door sends no sub-negotiation) left out.
inline std::string TelnetData(const std::string& wire) {
  std::string data;
  for (std::size_t i = 0; i < wire.size(); ++i) {
    if (static_cast<unsigned char>(wire[i]) != 0xFF || i + 1 >= wire.size()) {
      data += wire[i];
      continue;
    }
    const auto cmd = static_cast<unsigned char>(wire[i + 1]);
    if (cmd == 0xFF) data += wire[i];
    i += cmd >= 0xFB && cmd != 0xFF ? 2 : 1;
  }
  return data;
}

// A figure in kB from /proc/<pid>/status ("VmHWM", "VmRSS"); -1 when the
// process or the line is not there.
inline long StatusKib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  return -1;
}

// Waits up to kWaitSeconds for pid to end, reading fds meanwhile.
inline Outcome WaitExit(pid_t pid, const std::vector<std::pair<int, std::string*>>& drains = {}) {
  const std::int64_t end = NowMs() + kWaitSeconds * 1000;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 || NowMs() > end) return {};
    bool read_any = false;
    for (const auto& [fd, out] : drains) {
      if (fd < 0) continue;
      const std::size_t before = out->size();
      ReadSome(fd, *out, 0);
      read_any = read_any || out->size() != before;
    }
    if (!read_any) usleep(5000);
  }
  for (const auto& [fd, out] : drains) {
    if (fd < 0) continue;
    std::size_t before;
    do {
      before = out->size();
      if (!ReadSome(fd, *out, 0)) break;
    } while (out->size() != before);
  }
  return Decode(status);
}

}  // namespace door_testing
