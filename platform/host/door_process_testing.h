// What the host tests that still fork the door themselves use beside
// testing/door_process.h; they move to DoorProcess.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/door_process.h"

namespace door_testing {

inline int FreePort() { return UnusedPort(); }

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
