#include "platform/host/door_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/calendar.h"

std::string LogSafeText(std::string_view text) {
  std::string safe(text);
  for (char& c : safe)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return safe;
}

namespace {

// A line is built here, on the stack: nothing is allocated, so the same
// code serves when memory has run out and in a signal handler. A longer
// text is cut.
class LineBuffer {
 public:
  void Add(std::string_view text) {
    const std::size_t n = std::min(text.size(), sizeof data_ - size_);
    std::memcpy(data_ + size_, text.data(), n);
    size_ += n;
  }
  // Control characters as '?': one event is always one line.
  void AddSafe(std::string_view text) {
    for (const char c : text) Add(static_cast<unsigned char>(c) < 32 || c == 127 ? "?" : std::string_view(&c, 1));
  }
  void AddNumber(unsigned long value, int width = 1, char fill = '0') {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 && n < static_cast<int>(sizeof digits));
    for (int i = n; i < width; ++i) Add(std::string_view(&fill, 1));
    while (n > 0) Add(std::string_view(&digits[--n], 1));
  }
  const char* Data() const { return data_; }
  std::size_t Size() const { return size_; }
  std::string_view View() const { return {data_, size_}; }

 private:
  char data_[4096];
  std::size_t size_ = 0;
};

struct Stamp {
  int year, month, day, hour, minute, second;
  long offset_seconds;  // east of UTC
};

Stamp StampOf(const std::tm& local) {
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,  local.tm_hour,
          local.tm_min,         local.tm_sec,     local.tm_gmtoff};
}

// The zone's offset as last read; a signal handler may not read the zone
// (localtime_r takes a lock), so it counts with this one.
volatile long zone_offset_seconds = 0;

Stamp StampNow(bool may_read_zone) {
  const std::time_t now = std::time(nullptr);
  if (may_read_zone) {
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr) {
      zone_offset_seconds = local.tm_gmtoff;
      return StampOf(local);
    }
  }
  const long offset = zone_offset_seconds;
  const DosDateTime t = CivilFromSeconds(static_cast<std::int64_t>(now) + offset);
  return {t.year, t.month, t.day, t.hour, t.minute, t.second, offset};
}

// "19:30:05"
void AddTimeOfDay(LineBuffer& line, const Stamp& s) {
  line.AddNumber(static_cast<unsigned long>(s.hour), 2);
  line.Add(":");
  line.AddNumber(static_cast<unsigned long>(s.minute), 2);
  line.Add(":");
  line.AddNumber(static_cast<unsigned long>(s.second), 2);
}

// "2026-12-22T19:30:05+01:00"
void AddIsoStamp(LineBuffer& line, const Stamp& s) {
  line.AddNumber(static_cast<unsigned long>(s.year), 4);
  line.Add("-");
  line.AddNumber(static_cast<unsigned long>(s.month), 2);
  line.Add("-");
  line.AddNumber(static_cast<unsigned long>(s.day), 2);
  line.Add("T");
  AddTimeOfDay(line, s);
  const unsigned long offset_minutes = static_cast<unsigned long>(std::labs(s.offset_seconds)) / 60;
  line.Add(s.offset_seconds < 0 ? "-" : "+");
  line.AddNumber(offset_minutes / 60, 2);
  line.Add(":");
  line.AddNumber(offset_minutes % 60, 2);
}

// "Dec 22 19:30:05", as syslog's "%h %e %T" (the day padded with a blank).
void AddSyslogStamp(LineBuffer& line, const Stamp& s) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  line.Add(s.month >= 1 && s.month <= 12 ? kMonths[s.month - 1] : "???");
  line.Add(" ");
  line.AddNumber(static_cast<unsigned long>(s.day), 2, ' ');
  line.Add(" ");
  AddTimeOfDay(line, s);
}

void AddIdent(LineBuffer& line, long pid) {
  line.Add(" quibbet[");
  line.AddNumber(static_cast<unsigned long>(pid));
  line.Add("]: ");
}

void FormatFileLine(LineBuffer& line, std::string_view text, const Stamp& stamp, long pid) {
  AddIsoStamp(line, stamp);
  AddIdent(line, pid);
  line.AddSafe(text);
  line.Add("\n");
}

void FormatDatagram(LineBuffer& line, std::string_view text, LogLevel level, const Stamp& stamp, long pid) {
  // Facility LOG_USER (1), severity err (3) or info (6).
  line.Add(level == LogLevel::kError ? "<11>" : "<14>");
  AddSyslogStamp(line, stamp);
  AddIdent(line, pid);
  line.AddSafe(text);
}

bool local_run = false;
bool (*callers_line)(int, const struct stat&) = nullptr;
bool file_refused = false;  // QUIBBET_LOG names the caller's line: syslog instead
bool ended = false;         // the end line is written: nothing more
std::size_t dropped = 0;    // lines the log did not take since the last that got through
char held_start[1024];
volatile std::size_t held_start_size = 0;

const char* log_path = nullptr;  // QUIBBET_LOG; null for syslog

const char* LogPath() { return log_path != nullptr && !file_refused ? log_path : nullptr; }

// journald and rsyslog read /dev/log as a datagram socket. Sent without
// waiting: a daemon that does not read (hung, or stuck on a full disk)
// leaves its queue full, and the line is dropped instead.
int syslog_fd = -1;

bool SendToSyslog(const LineBuffer& line) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (syslog_fd < 0) {
      syslog_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (syslog_fd < 0) return false;
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, "/dev/log", sizeof "/dev/log");
      if (connect(syslog_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(syslog_fd);
        syslog_fd = -1;
        return false;
      }
    }
    ssize_t n = 0;
    do {
      n = send(syslog_fd, line.Data(), line.Size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return true;
    if (errno != ECONNREFUSED && errno != ENOTCONN && errno != ECONNRESET) return false;
    // The daemon started again since: its new socket, once.
    close(syslog_fd);
    syslog_fd = -1;
  }
  return false;
}

void RefuseLogFile(const char* path);

// The file QUIBBET_LOG names, opened for one line (so a rotated log is
// picked up at once) and never waited on: O_NONBLOCK keeps a FIFO nobody
// reads from holding the door at the open or the write.
bool AppendToFile(const char* path, const LineBuffer& line) {
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0640);
  if (fd < 0) return false;
  struct stat st {};
  if (callers_line != nullptr && fstat(fd, &st) == 0 && callers_line(fd, st)) {
    close(fd);
    RefuseLogFile(path);
    return false;
  }
  ssize_t n = 0;
  // One write: lines of several nodes sharing a log never interleave.
  do {
    n = write(fd, line.Data(), line.Size());
  } while (n < 0 && errno == EINTR);
  close(fd);
  return n == static_cast<ssize_t>(line.Size());
}

// One line out, or counted as dropped.
bool Deliver(std::string_view text, LogLevel level, const Stamp& stamp) {
  const long pid = static_cast<long>(getpid());
  LineBuffer line;
  if (const char* path = LogPath()) {
    FormatFileLine(line, text, stamp, pid);
    if (AppendToFile(path, line)) return true;
    if (LogPath() != nullptr) return false;
    line = LineBuffer();  // refused just now: the line goes to syslog
  }
  FormatDatagram(line, text, level, stamp, pid);
  return SendToSyslog(line);
}

void Emit(std::string_view text, LogLevel level, const Stamp& stamp) {
  if (dropped > 0) {
    LineBuffer note;
    note.Add("log: ");
    note.AddNumber(dropped);
    note.Add(dropped == 1 ? " earlier line dropped" : " earlier lines dropped");
    note.Add(": the log did not take them at once");
    if (!Deliver(note.View(), LogLevel::kError, stamp)) {
      ++dropped;  // the line too: the count keeps coming first
      return;
    }
    dropped = 0;
  }
  if (!Deliver(text, level, stamp)) ++dropped;
}

void RefuseLogFile(const char* path) {
  file_refused = true;
  LineBuffer text;
  text.Add("QUIBBET_LOG=");
  text.AddSafe(path);
  text.Add(" is the caller's own line; the log goes to syslog instead");
  if (local_run) {
    LineBuffer err;
    err.Add("quibbet: ");
    err.Add(text.View());
    err.Add("\n");
    (void)!write(STDERR_FILENO, err.Data(), err.Size());
  }
  Emit(text.View(), LogLevel::kError, StampNow(false));
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

void Write(std::string_view text, LogLevel level, bool may_read_zone) {
  if (ended) return;
  const Stamp stamp = StampNow(may_read_zone);
  if (StartsWith(text, "start: ")) {
    held_start_size = 0;
  } else if (StartsWith(text, "end: ")) {
    ended = true;
    const std::size_t held = held_start_size;
    held_start_size = 0;
    if (held > 0) Emit(std::string_view(held_start, held), LogLevel::kEvent, stamp);
  }
  Emit(text, level, stamp);
}

}  // namespace

void WriteDoorLog(std::string_view text, LogLevel level) { Write(text, level, true); }

void WriteDoorLogWithoutMemory(const char* text) { Write(text, LogLevel::kError, false); }

void HoldStartLine(std::string_view text) {
  held_start_size = 0;
  const std::size_t n = std::min(text.size(), sizeof held_start);
  std::memcpy(held_start, text.data(), n);
  held_start_size = n;
}

void SetDoorLogFile(const char* path) { log_path = path != nullptr && *path != '\0' ? path : nullptr; }

void SetDoorLogGuard(bool local, bool (*guard)(int log_fd, const struct stat& log)) {
  local_run = local;
  callers_line = guard;
  (void)StampNow(true);
}

bool SameFileAsDescriptor(int file_fd, const struct stat& file, int fd) {
  struct stat st {};
  if (fd < 0 || fd == file_fd || fstat(fd, &st) != 0) return false;
  if (S_ISCHR(st.st_mode) && major(st.st_rdev) == 1) return false;  // /dev/null, /dev/zero, /dev/full
  if (S_ISCHR(file.st_mode) && S_ISCHR(st.st_mode) && file.st_rdev == st.st_rdev) return true;
  return file.st_dev == st.st_dev && file.st_ino == st.st_ino;
}

std::string DoorLogFileLine(std::string_view text, const std::tm& local, long pid) {
  LineBuffer line;
  FormatFileLine(line, text, StampOf(local), pid);
  return std::string(line.View());
}

std::string DoorSyslogDatagram(std::string_view text, LogLevel level, const std::tm& local, long pid) {
  LineBuffer line;
  FormatDatagram(line, text, level, StampOf(local), pid);
  return std::string(line.View());
}
