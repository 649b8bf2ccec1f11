#include "platform/host/sysop_terminal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/host/terminal_modes.h"
#include "platform/host/unique_fd.h"
#include "platform/host/wait.h"

namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace

bool SysopTerminal::Open(const std::string& path, const std::string& type, bool mono, std::string& why) {
  if (Active()) return true;
  if (type.empty() || type == "dumb") {
    why = "no terminal type for it (set QUIBBET_LOCAL_TERM)";
    return false;
  }
  // O_NOCTTY: a door without a controlling terminal must not gain this one.
  UniqueFd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) {
    why = "cannot be opened (" + ErrnoText(errno) + ")";
    return false;
  }
  if (!isatty(fd.Get())) {
    why = "is not a terminal";
    return false;
  }
  // Our own controlling terminal while we run in the background: changing
  // its modes would stop the program (SIGTTOU).
  if (tcgetsid(fd.Get()) == getsid(0) && tcgetpgrp(fd.Get()) != getpgrp()) {
    why = "is this program's controlling terminal, and the program runs in the background there";
    return false;
  }
  // Raw keys as on the local run (Ctrl-C is a key, the local Ctrl-Break);
  // the screen sets the output modes it draws with.
  if (!MakeRaw(fd.Get(), saved_tio_, false)) {
    why = "does not take terminal modes (" + ErrnoText(errno) + ")";
    return false;
  }
  fd_ = fd.Release();
  RememberTermios(kSysopSlot, fd_, saved_tio_);
  path_ = path;
  if (!screen_.Start(mono, type.c_str(), fd_, why)) {
    Release();
    return false;
  }
  rows_ = columns_ = 0;
  CheckSize();
  Pump();
  return Active();
}

void SysopTerminal::CheckSize() {
  winsize ws{};
  if (ioctl(fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return;
  if (ws.ws_row == rows_ && ws.ws_col == columns_) return;
  rows_ = ws.ws_row;
  columns_ = ws.ws_col;
  screen_.Resized();  // no SIGWINCH comes from a terminal that is not ours
}

void SysopTerminal::Pump() {
  if (!Active()) return;
  screen_.Pump();
  DropIfStuck();
}

void SysopTerminal::DropIfStuck() {
  if (screen_.Gone()) {
    Drop("hung up");
    return;
  }
  if (screen_.StalledMs() >= kStallMs) Drop("took no output for " + std::to_string(kStallMs / 1000) + " s");
}

bool SysopTerminal::Draw(const std::uint8_t* cells, int cursor_x, int cursor_y) {
  Pump();
  if (!Active()) return true;
  if (screen_.Pending()) return false;  // the newest screen goes once the terminal is ready
  CheckSize();
  const bool drawn = screen_.Draw(cells, cursor_x, cursor_y);
  Pump();
  return drawn || !Active();
}

void SysopTerminal::Beep() {
  if (!Active()) return;
  screen_.Beep();
  Pump();
}

void SysopTerminal::AddPollFds(Wait& wait, bool want_keys) {
  if (Active()) screen_.AddPollFds(wait, want_keys ? POLLIN : 0);
}

bool SysopTerminal::AfterPoll(const Wait& wait, std::vector<std::uint8_t>& keys, std::size_t limit) {
  if (!Active()) return false;
  const short revents = screen_.TtyRevents(wait);
  if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    may_hold_keys_ = true;
    ReadKeys(keys, limit);
  }
  if (!Active()) return true;
  if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    Drop("hung up");
    return true;
  }
  if (!screen_.AfterPoll(wait)) return revents != 0;
  DropIfStuck();
  return true;
}

void SysopTerminal::ReadKeys(std::vector<std::uint8_t>& keys, std::size_t limit) {
  // Read only after the machine's poll found keys there: the key loop asks
  // several times a pass, and every empty read was a system call.
  if (!Active() || !may_hold_keys_) return;
  while (keys.size() < limit) {
    std::uint8_t buf[256];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n > 0) {
      decoder_.Feed(buf, static_cast<std::size_t>(n), MonotonicMs(), keys);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      may_hold_keys_ = false;
      break;
    }
    Drop("hung up");
    break;
  }
}

int SysopTerminal::EscapeDueMs() const { return decoder_.DueMs(MonotonicMs()); }

void SysopTerminal::FlushEscapeIfDue(std::vector<std::uint8_t>& keys) {
  if (!Active()) {
    decoder_.TimedOut(keys);
  } else {
    decoder_.TimeOutIfDue(MonotonicMs(), keys);
  }
}

void SysopTerminal::Drop(const std::string& why) {
  drop_note_ = why;
  // Whatever the terminal still takes at once: the bytes that leave
  // full-screen mode, after the rest of the last screen.
  screen_.Stop(nullptr, 0);
  Release();
}

void SysopTerminal::Close(const std::uint8_t* cells) {
  if (!Active()) return;
  screen_.Stop(cells, TerminalScreen::kCloseWaitMs);
  Release();
}

void SysopTerminal::Release() {
  screen_.Stop(nullptr, 0);
  if (fd_ >= 0) {
    tcsetattr(fd_, TCSANOW, &saved_tio_);
    ForgetRestore(kSysopSlot);
    close(fd_);
  }
  fd_ = -1;
}

std::string SysopTerminal::TakeDropNote() {
  std::string note;
  note.swap(drop_note_);
  return note;
}
