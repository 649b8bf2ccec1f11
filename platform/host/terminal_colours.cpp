#include "platform/host/terminal_colours.h"

#include <string>

#include <fcntl.h>
#include <ncursesw/curses.h>
#include <ncursesw/term.h>
#include <unistd.h>

#include "platform/host/host_settings.h"
#include "platform/host/terminal_screen.h"

std::uint8_t HostVideoMode(bool remote_run, const HostSettings& settings) {
  if (settings.no_color) return 7;
  // With a sysop's terminal named, that is where a remote call is seen; a
  // local run keeps its screen on its own terminal.
  const std::string& term = remote_run && !settings.local.empty() ? settings.SysopTerminalType() : settings.term;
  if (term.empty() || term == "dumb") return 7;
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
  const bool described = setupterm(term.c_str(), STDOUT_FILENO, &error) == OK;
  // The screen draws colours when the terminal has the pairs for them too.
  const ColourDepth depth = described ? DepthFor(tigetnum("colors"), tigetnum("pairs")) : ColourDepth::kMono;
  if (described) del_curterm(cur_term);
  if (saved_stderr >= 0) {
    dup2(saved_stderr, STDERR_FILENO);
    close(saved_stderr);
  }
  return depth == ColourDepth::kMono ? 7 : 3;
}
