// The sysop's settings the host reads from the environment: read once at
// the start into this record, which is handed to whatever needs it. (The
// links' settings, QUIBBET_COM<n> and the like, are ComSettings.)
// An unset variable reads as empty, as an empty one does.
#pragma once

#include <optional>
#include <string>

struct HostSettings {
  std::string local;       // QUIBBET_LOCAL: the sysop's terminal that watches a remote call
  std::string local_term;  // QUIBBET_LOCAL_TERM: that terminal's type
  std::string term;        // TERM: the type of the terminal the door runs on
  bool no_color = false;   // NO_COLOR set to anything: no colours on the local screens
  // QUIBBET_LOG: the log file, null or empty for syslog. The environment's
  // own string, which lives as long as the process: nothing allocated.
  const char* log_path = nullptr;
  bool log_screen = false;  // QUIBBET_LOG_SCREEN=1: a remote run's last screen goes into the log
  std::string minutes;      // QUIBBET_MINUTES: the door server's caller's minutes
  std::string instance;     // QUIBBET_INSTANCE: the door server's unit instance, for its node
  // LISTEN_FDS and LISTEN_PID, as systemd's socket activation passes them.
  std::optional<std::string> listen_fds, listen_pid;

  // The terminal type for the sysop's terminal: QUIBBET_LOCAL_TERM, else
  // TERM (may be empty).
  const std::string& SysopTerminalType() const { return local_term.empty() ? term : local_term; }
};

// Fills settings as the environment has them now. QUIBBET_LOG is read
// first and without allocating: log_path_known gets it before anything is
// allocated, so the log knows its file however early memory runs out.
void ReadHostSettings(HostSettings& settings, void (*log_path_known)(const char* path));
