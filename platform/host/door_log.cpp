#include "platform/host/door_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

std::string LogSafeText(std::string_view text) {
  std::string safe(text);
  for (char& c : safe)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return safe;
}

namespace {

// "2026-12-22T19:30:05+01:00" (%z gives +0100; the ISO form has the
// colon), with nothing allocated.
void IsoStamp(const std::tm& local, char (&out)[40]) {
  char raw[40];
  const std::size_t n = std::strftime(raw, sizeof raw, "%Y-%m-%dT%H:%M:%S%z", &local);
  if (n >= 5) {
    std::snprintf(out, sizeof out, "%.*s:%s", static_cast<int>(n - 2), raw, raw + n - 2);
  } else {
    std::snprintf(out, sizeof out, "%s", raw);
  }
}

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// The file QUIBBET_LOG names, opened for one line (so a rotated log is
// picked up at once); -1 for syslog, or when it cannot be opened. Without
// O_NONBLOCK a FIFO nobody reads would hold the door at the open.
int OpenLogFile(const char* path) {
  return open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
}

const char* LogPath() {
  const char* path = std::getenv("QUIBBET_LOG");
  return path != nullptr && *path != '\0' ? path : nullptr;
}

}  // namespace

std::string DoorLogFileLine(std::string_view text, const std::tm& local, long pid) {
  char stamp[40];
  IsoStamp(local, stamp);
  std::string line(stamp);
  line += " quibbet[" + std::to_string(pid) + "]: ";
  line += LogSafeText(text);
  line += '\n';
  return line;
}

void WriteDoorLog(std::string_view text, LogLevel level) {
  const char* path = LogPath();
  if (path == nullptr) {
    static bool opened = false;
    if (!opened) {
      openlog("quibbet", LOG_PID, LOG_USER);
      opened = true;
    }
    syslog(level == LogLevel::kError ? LOG_ERR : LOG_INFO, "%s", LogSafeText(text).c_str());
    return;
  }
  const int fd = OpenLogFile(path);
  if (fd < 0) return;
  const std::string line = DoorLogFileLine(text, LocalNow(), static_cast<long>(getpid()));
  // One write: lines of several nodes sharing a log never interleave.
  while (write(fd, line.data(), line.size()) < 0 && errno == EINTR) {
  }
  close(fd);
}

void WriteDoorLogWithoutMemory(const char* text) {
  const char* path = LogPath();
  if (path == nullptr) {
    syslog(LOG_ERR, "%s", text);
    return;
  }
  const int fd = OpenLogFile(path);
  if (fd < 0) return;
  char stamp[40];
  IsoStamp(LocalNow(), stamp);
  char line[512];
  const int length = std::snprintf(line, sizeof line, "%s quibbet[%ld]: %s\n", stamp, static_cast<long>(getpid()), text);
  if (length > 0) (void)!write(fd, line, std::min(static_cast<std::size_t>(length), sizeof line - 1));
  close(fd);
}
