#include "platform/host/host_settings.h"

#include <cstdlib>

namespace {

std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string Text(const char* name) { return Variable(name).value_or(""); }

}  // namespace

void ReadHostSettings(HostSettings& s, void (*log_path_known)(const char* path)) {
  s.log_path = std::getenv("QUIBBET_LOG");
  log_path_known(s.log_path);
  s.local = Text("QUIBBET_LOCAL");
  s.local_term = Text("QUIBBET_LOCAL_TERM");
  s.term = Text("TERM");
  s.no_color = !Text("NO_COLOR").empty();
  s.log_screen = Text("QUIBBET_LOG_SCREEN") == "1";
  s.minutes = Text("QUIBBET_MINUTES");
  s.instance = Text("QUIBBET_INSTANCE");
  s.listen_fds = Variable("LISTEN_FDS");
  s.listen_pid = Variable("LISTEN_PID");
}
