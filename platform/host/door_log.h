// The door's log for the sysop: one timestamped line per event (a call's
// start and end, every error), appended to the file that QUIBBET_LOG
// names, or sent to syslog (LOG_USER, ident "quibbet") when it names none.
// No write ever waits: a line the log does not take at once is dropped and
// counted, and the next line that gets through is preceded by the count.
// A run's log ends with its "end: " line; nothing is written after it.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

#include <sys/stat.h>

enum class LogLevel { kEvent, kError };

// Writes one line (without its newline) to the log.
void WriteDoorLog(std::string_view text, LogLevel level = LogLevel::kEvent);

// The same with nothing allocated and no lock taken: when memory has run
// out, and from a signal handler.
void WriteDoorLogWithoutMemory(const char* text);

// The call's start line as far as it is known before its port opens: it is
// written just before an end line that comes while no start line has been
// (the port could not be had). A start line written clears it.
void HoldStartLine(std::string_view text);

// The log file (QUIBBET_LOG), null or empty for syslog; until this is
// called, lines go to syslog. The string must live as long as the process.
void SetDoorLogFile(const char* path);

// Where the log must never go. local_run: a refused log file is also said
// on stderr. callers_line: whether an opened log file is the caller's line
// (the same file as one of its descriptors); such a log is refused and the
// lines go to syslog instead. Also reads the local time zone's offset, for
// lines written where the zone cannot be read.
void SetDoorLogGuard(bool local_run, bool (*callers_line)(int log_fd, const struct stat& log));

// Whether the file open on file_fd is the same as the one open on
// descriptor fd (not file_fd itself, which may have taken a closed stdin's
// number). The null
// devices are nobody's line: a log set to /dev/null on a door whose stdin is
// /dev/null is only a log that is not wanted.
bool SameFileAsDescriptor(int file_fd, const struct stat& file, int fd);

// One line as the log file takes it: "2026-12-22T19:30:05+01:00
// quibbet[1234]: text", with control characters in text shown as '?' so a
// line is always one line.
std::string DoorLogFileLine(std::string_view text, const std::tm& local, long pid);

// One syslog datagram as glibc's syslog() sends it (RFC 3164, facility
// LOG_USER): "<14>Dec 22 19:30:05 quibbet[1234]: text".
std::string DoorSyslogDatagram(std::string_view text, LogLevel level, const std::tm& local, long pid);

// The text with every control character (below 32, and 127) as '?'.
std::string LogSafeText(std::string_view text);
