#include "platform/host/terminal_colours.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <ncursesw/curses.h>
#include <ncursesw/term.h>
#include <unistd.h>

#include "platform/host/sysop_terminal.h"
#include "platform/host/terminal_screen.h"

std::uint8_t HostVideoMode(bool remote_run) {
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && *no_color != '\0') return 7;
  // With a sysop's terminal named, that is where a remote call is seen; a
  // local run keeps its screen on its own terminal.
  const char* local = std::getenv("QUIBBET_LOCAL");
  const std::string type = remote_run && local != nullptr && *local != '\0' ? SysopTerminalType() : "";
  const char* term = !type.empty() ? type.c_str() : std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return 7;
  // Curses reports some failures (memory running out while it reads the
  // terminal's description) on stderr itself, which in a remote run may
  // reach the caller: it writes to nowhere meanwhile.
  const int saved_stderr = remote_run ? dup(STDERR_FILENO) : -1;
  if (saved_stderr >= 0) {
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
      dup2(null_fd, STDERR_FILENO);
      close(null_fd);
    }
  }
  int error = 0;
  const bool described = setupterm(term, STDOUT_FILENO, &error) == OK;
  // The screen draws colours when the terminal has the pairs for them too.
  const ColourDepth depth = described ? DepthFor(tigetnum("colors"), tigetnum("pairs")) : ColourDepth::kMono;
  if (described) del_curterm(cur_term);
  if (saved_stderr >= 0) {
    dup2(saved_stderr, STDERR_FILENO);
    close(saved_stderr);
  }
  return depth == ColourDepth::kMono ? 7 : 3;
}
