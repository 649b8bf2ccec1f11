#include "platform/host/door_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

std::string LogSafeText(std::string_view text) {
  std::string safe(text);
  for (char& c : safe)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return safe;
}

std::string DoorLogFileLine(std::string_view text, const std::tm& local, long pid) {
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
  // %z gives +0100; the ISO form has the colon.
  std::string line(stamp);
  if (line.size() >= 5) line.insert(line.size() - 2, ":");
  line += " quibbet[" + std::to_string(pid) + "]: ";
  line += LogSafeText(text);
  line += '\n';
  return line;
}

void WriteDoorLog(std::string_view text, LogLevel level) {
  const char* path = std::getenv("QUIBBET_LOG");
  if (path == nullptr || *path == '\0') {
    static bool opened = false;
    if (!opened) {
      openlog("quibbet", LOG_PID, LOG_USER);
      opened = true;
    }
    syslog(level == LogLevel::kError ? LOG_ERR : LOG_INFO, "%s", LogSafeText(text).c_str());
    return;
  }
  // Opened for each line, so a rotated log is picked up at once. Without
  // O_NONBLOCK a FIFO nobody reads would hold the door at the open.
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string line = DoorLogFileLine(text, local, static_cast<long>(getpid()));
  // One write: lines of several nodes sharing a log never interleave.
  while (write(fd, line.data(), line.size()) < 0 && errno == EINTR) {
  }
  close(fd);
}

void WriteDoorLogWithoutMemory(const char* text) {
  const char* path = std::getenv("QUIBBET_LOG");
  if (path == nullptr || *path == '\0') {
    syslog(LOG_ERR, "%s", text);
    return;
  }
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
  const std::size_t n = std::strlen(stamp);
  char zone[4] = {};
  if (n >= 5) {
    std::memcpy(zone, stamp + n - 2, 2);  // +0100 -> +01:00
    stamp[n - 2] = '\0';
  }
  char line[512];
  const int length = std::snprintf(line, sizeof line, "%s%s%s quibbet[%ld]: %s\n", stamp, n >= 5 ? ":" : "", zone,
                                   static_cast<long>(getpid()), text);
  if (length > 0) (void)!write(fd, line, std::min(static_cast<std::size_t>(length), sizeof line - 1));
  close(fd);
}
