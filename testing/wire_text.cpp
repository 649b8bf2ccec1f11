#include "testing/wire_text.h"

#include <poll.h>
#include <unistd.h>

#include "testing/loopback.h"

namespace door_testing {

bool ReadSome(int fd, std::string& out, int wait_ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, wait_ms) <= 0) return true;
  char buf[4096];
  const ssize_t n = read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  out.append(buf, static_cast<std::size_t>(n));
  return true;
}

std::string Visible(const std::string& out) {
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

std::string TelnetData(const std::string& wire) {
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

bool ReadUntilShown(int fd, std::string& seen, const std::string& text, bool telnet) {
  const std::int64_t end = NowMs() + kWaitSeconds * 1000;
  while (Visible(telnet ? TelnetData(seen) : seen).find(text) == std::string::npos)
    if (NowMs() > end || !ReadSome(fd, seen, 100)) return false;
  return true;
}

}  // namespace door_testing
