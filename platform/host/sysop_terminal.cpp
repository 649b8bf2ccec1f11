#include "platform/host/sysop_terminal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/host/terminal_modes.h"

namespace {

// At the end of the run the sysop's terminal gets a short chance to take
// the last bytes: the caller's link is closed by then.
constexpr int kCloseWaitMs = 200;

std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace

std::string SysopTerminalType() {
  for (const char* name : {"QUIBBET_LOCAL_TERM", "TERM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

bool SysopTerminal::Open(const std::string& path, const std::string& type, bool mono, std::string& why) {
  if (Active()) return true;
  if (type.empty() || type == "dumb") {
    why = "no terminal type for it (set QUIBBET_LOCAL_TERM)";
    return false;
  }
  // O_NOCTTY: a door without a controlling terminal must not gain this one.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = "cannot be opened (" + ErrnoText(errno) + ")";
    return false;
  }
  if (!isatty(fd)) {
    close(fd);
    why = "is not a terminal";
    return false;
  }
  // Our own controlling terminal while we run in the background: changing
  // its modes would stop the program (SIGTTOU).
  if (tcgetsid(fd) == getsid(0) && tcgetpgrp(fd) != getpgrp()) {
    close(fd);
    why = "is this program's controlling terminal, and the program runs in the background there";
    return false;
  }
  // Raw keys as on the local run (Ctrl-C is a key, the local Ctrl-Break),
  // and no LF to CR LF on output, which curses counts on.
  if (!MakeRaw(fd, saved_tio_, false)) {
    why = "does not take terminal modes (" + ErrnoText(errno) + ")";
    close(fd);
    return false;
  }
  fd_ = fd;
  RememberTermios(kSysopSlot, fd_, saved_tio_);
  termios tio{};
  if (tcgetattr(fd_, &tio) == 0) {
    tio.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
    tcsetattr(fd_, TCSANOW, &tio);
  }
  path_ = path;

  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) {
    why = "no pipe to draw through (" + ErrnoText(errno) + ")";
    Release();
    return false;
  }
  pipe_read_ = p[0];
  fcntl(pipe_read_, F_SETFL, O_NONBLOCK);
  // Curses writes to the pipe blocking and we empty it after every call,
  // so it must hold the most one call can write: a full redraw of 2000
  // cells, each in colours of its own, is under 50 KB.
  if (fcntl(p[1], F_SETPIPE_SZ, kPipeBytes) < kPipeBytes) {
    why = "no pipe large enough to draw through (" + ErrnoText(errno) + ")";
    close(p[1]);
    Release();
    return false;
  }
  curses_out_ = fdopen(p[1], "w");
  if (curses_out_ == nullptr) {
    why = "no pipe to draw through (" + ErrnoText(errno) + ")";
    close(p[1]);
    Release();
    return false;
  }
  setvbuf(curses_out_, nullptr, _IONBF, 0);
  if (!screen_.Start(mono, type.c_str(), curses_out_, fd_)) {
    why = "terminal type " + type + " is unknown or cannot place the cursor";
    Release();
    return false;
  }
  rows_ = columns_ = 0;
  CheckSize();
  TakeCursesOutput();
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

void SysopTerminal::TakeCursesOutput() {
  if (curses_out_ == nullptr) return;
  std::fflush(curses_out_);
  if (pending_.empty()) stalled_since_ms_ = NowMs();
  char buf[16384];
  for (;;) {
    const ssize_t n = read(pipe_read_, buf, sizeof buf);
    if (n > 0) {
      pending_.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // empty (EAGAIN)
  }
}

bool SysopTerminal::WritePending(int wait_ms) {
  const std::int64_t deadline = NowMs() + wait_ms;
  std::size_t done = 0;
  bool ok = true;
  while (done < pending_.size()) {
    const ssize_t n = write(fd_, pending_.data() + done, pending_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      stalled_since_ms_ = NowMs();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const std::int64_t left = deadline - NowMs();
      if (left <= 0) break;
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, static_cast<int>(left));
      continue;
    }
    ok = false;  // EIO: the terminal hung up
    break;
  }
  pending_.erase(0, done);
  return ok;
}

void SysopTerminal::Pump() {
  if (!Active() || pending_.empty()) return;
  if (!WritePending(0)) {
    Drop("hung up");
    return;
  }
  if (!pending_.empty() && NowMs() - stalled_since_ms_ >= kStallMs)
    Drop("took no output for " + std::to_string(kStallMs / 1000) + " s");
}

bool SysopTerminal::Draw(const std::uint8_t* cells, int cursor_x, int cursor_y) {
  Pump();
  if (!Active()) return true;
  if (!pending_.empty()) return false;  // the newest screen goes once the terminal is ready
  CheckSize();
  screen_.Draw(cells, cursor_x, cursor_y);
  TakeCursesOutput();
  Pump();
  return true;
}

void SysopTerminal::Beep() {
  if (!Active()) return;
  screen_.Beep();
  TakeCursesOutput();
  Pump();
}

short SysopTerminal::PollEvents(bool want_keys) const {
  if (!Active()) return 0;
  short events = want_keys ? POLLIN : 0;
  if (!pending_.empty()) events = static_cast<short>(events | POLLOUT);
  return events;
}

void SysopTerminal::Service(short revents, std::vector<std::uint8_t>& keys, std::size_t limit) {
  if (!Active()) return;
  if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) ReadKeys(keys, limit);
  if (!Active()) return;
  if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    Drop("hung up");
    return;
  }
  if ((revents & POLLOUT) != 0) Pump();
}

void SysopTerminal::ReadKeys(std::vector<std::uint8_t>& keys, std::size_t limit) {
  if (!Active()) return;
  while (keys.size() < limit) {
    std::uint8_t buf[256];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n > 0) {
      decoder_.Feed(buf, static_cast<std::size_t>(n), NowMs(), keys);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    Drop("hung up");
    break;
  }
}

int SysopTerminal::EscapeDueMs() const { return decoder_.DueMs(NowMs()); }

void SysopTerminal::FlushEscapeIfDue(std::vector<std::uint8_t>& keys) {
  if (!Active()) {
    decoder_.TimedOut(keys);
  } else {
    decoder_.TimeOutIfDue(NowMs(), keys);
  }
}

void SysopTerminal::Drop(const std::string& why) {
  drop_note_ = why;
  // Whatever the terminal still takes at once: the bytes that leave
  // full-screen mode, after the rest of the last screen.
  screen_.Stop();
  TakeCursesOutput();
  WritePending(0);
  Release();
}

void SysopTerminal::Close(const std::uint8_t* cells) {
  if (!Active()) return;
  screen_.Stop();
  TakeCursesOutput();
  if (WritePending(kCloseWaitMs) && pending_.empty() && cells != nullptr) {
    tcsetattr(fd_, TCSANOW, &saved_tio_);
    pending_ = ScreenText(cells);
    WritePending(kCloseWaitMs);
  }
  Release();
}

void SysopTerminal::Release() {
  screen_.Stop();
  if (curses_out_ != nullptr) std::fclose(curses_out_);
  curses_out_ = nullptr;
  if (pipe_read_ >= 0) close(pipe_read_);
  pipe_read_ = -1;
  if (fd_ >= 0) {
    tcsetattr(fd_, TCSANOW, &saved_tio_);
    ForgetRestore(kSysopSlot);
    close(fd_);
  }
  fd_ = -1;
  pending_.clear();
}

std::string SysopTerminal::TakeDropNote() {
  std::string note;
  note.swap(drop_note_);
  return note;
}
