#include "platform/host/stdio_link.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/signals.h"

namespace {

constexpr std::size_t kFlushAtBytes = 4096;
constexpr std::size_t kInputBufferBytes = 4096;
constexpr int kEndingFlushMs = 500;

std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool Readable(int flags) { return (flags & O_ACCMODE) == O_RDONLY || (flags & O_ACCMODE) == O_RDWR; }
bool Writable(int flags) { return (flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR; }

bool SameTerminal(int a, int b) {
  struct stat sa {}, sb {};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

}  // namespace

StdioLink::~StdioLink() {
  if (open_) Close();
}

bool StdioLink::Open() {
  if (open_) return true;
  const int in_flags = fcntl(in_fd_, F_GETFL);
  out_flags_ = fcntl(out_fd_, F_GETFL);
  if (in_flags == -1 || out_flags_ == -1 || !Readable(in_flags) || !Writable(out_flags_)) return false;
  if (!ever_opened_ && before_open) before_open();
  ever_opened_ = true;
  open_ = true;
  RememberFileFlags(kLinkOutSlot, out_fd_, out_flags_);
  // The caller's terminal passes every byte untouched in both directions;
  // Ctrl-C from the caller is just byte 3.
  if (isatty(in_fd_) && MakeRaw(in_fd_, in_tio_, true)) {
    in_tio_saved_ = true;
    RememberTermios(kLinkInSlot, in_fd_, in_tio_);
  }
  if (isatty(out_fd_) && !(in_tio_saved_ && SameTerminal(in_fd_, out_fd_)) && MakeRaw(out_fd_, out_tio_, true)) {
    out_tio_saved_ = true;
    RememberTermios(kLinkOutSlot, out_fd_, out_tio_);
  }
  return true;
}

void StdioLink::RestoreTerminal() {
  if (in_tio_saved_) tcsetattr(in_fd_, TCSANOW, &in_tio_);
  if (out_tio_saved_) tcsetattr(out_fd_, TCSANOW, &out_tio_);
  in_tio_saved_ = out_tio_saved_ = false;
  ForgetRestore(kLinkInSlot);
  ForgetRestore(kLinkOutSlot);
}

void StdioLink::Close() {
  if (!open_) return;
  Flush();
  RestoreTerminal();
  open_ = false;
}

void StdioLink::Send(std::uint8_t byte) {
  if (!open_ || lost_) return;
  out_ += static_cast<char>(byte);
  if (out_.size() >= kFlushAtBytes) Flush();
}

void StdioLink::Flush(int timeout_ms) {
  if (out_.empty()) return;
  if (!open_ || lost_) {
    out_.clear();
    return;
  }
  if (timeout_ms < 0) timeout_ms = write_timeout_ms;
  // After a hang-up or an asked-for end the bytes get a short chance only:
  // the program has little time left.
  if (EndSignalled() && timeout_ms > kEndingFlushMs) timeout_ms = kEndingFlushMs;
  const bool was_blocking = (out_flags_ & O_NONBLOCK) == 0;
  if (was_blocking) fcntl(out_fd_, F_SETFL, out_flags_ | O_NONBLOCK);
  std::int64_t deadline = NowMs() + timeout_ms;
  std::size_t done = 0;
  while (done < out_.size()) {
    ++writes_;
    ssize_t n = write(out_fd_, out_.data() + done, out_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      std::int64_t left = deadline - NowMs();
      if (left <= 0) break;
      pollfd p{out_fd_, POLLOUT, 0};
      int r = poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) {
        // An end asked for meanwhile: the rest gets a short chance only.
        if (EndSignalled()) deadline = std::min(deadline, NowMs() + kEndingFlushMs);
        continue;
      }
      if (r < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
      continue;
    }
    break;  // EPIPE, ECONNRESET, EIO: the caller is gone
  }
  if (was_blocking) fcntl(out_fd_, F_SETFL, out_flags_);
  if (done < out_.size()) {
    Lost();
  } else {
    out_.clear();
  }
}

void StdioLink::Drain() { Flush(); }

void StdioLink::ReadAvailable() {
  if (!open_ || lost_ || eof_) return;
  if (in_head_ == in_.size()) {
    in_.clear();
    in_head_ = 0;
  }
  while (in_.size() - in_head_ < kInputBufferBytes) {
    pollfd p{in_fd_, POLLIN, 0};
    int r = poll(&p, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    if ((p.revents & POLLNVAL) != 0) {
      Lost();
      return;
    }
    char buf[1024];
    ssize_t n = read(in_fd_, buf, sizeof buf);
    if (n > 0) {
      in_.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n == 0) {
      eof_ = true;
    } else {
      Lost();  // EIO: the pty's other side closed
    }
    return;
  }
}

int StdioLink::PollFd() const {
  if (!open_ || lost_ || eof_ || in_.size() - in_head_ >= kInputBufferBytes) return -1;
  return in_fd_;
}

bool StdioLink::DataWaiting() {
  Flush();
  ReadAvailable();
  return HasInput();
}

bool StdioLink::Carrier() {
  Flush();
  ReadAvailable();
  if (lost_ || EndSignalled()) return false;
  return !(eof_ && !HasInput());
}

std::uint8_t StdioLink::Receive() {
  Flush();
  if (!HasInput()) ReadAvailable();
  if (!HasInput()) return 0;
  return static_cast<std::uint8_t>(in_[in_head_++]);
}
