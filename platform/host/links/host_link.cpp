#include "platform/host/links/host_link.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/signals.h"
#include "platform/host/terminal_modes.h"
#include "platform/host/wait.h"

namespace {

constexpr std::size_t kReadChunkBytes = 1024;
constexpr std::size_t kHeldBackBytes = 8;
constexpr int kEndingFlushMs = 500;

}  // namespace

bool HostLink::Open() {
  if (open_) return true;
  failure_.clear();
  if (!Connect()) {
    if (!failure_.empty() && on_unusable) on_unusable(failure_);
    return false;
  }
  out_flags_ = fcntl(out_fd_, F_GETFL);
  struct stat out {};
  out_socket_ = fstat(out_fd_, &out) == 0 && S_ISSOCK(out.st_mode);
  Borrow();
  ever_opened_ = true;
  open_ = true;
  caller_keys_ = KeyDecoder::ForCaller(utf8_);
  lost_ = eof_ = false;
  return true;
}

void HostLink::Close() {
  if (!open_) return;
  Flush();
  GiveBack();
  Disconnect();
  open_ = false;
}

// The line may be an open file the BBS shares (stdio, a handed socket or
// serial line): its flags, which the writes change for a while, and its
// TCP_NODELAY go back as they were on every way out, a crash's too.
void HostLink::Borrow() {
  RememberFileFlags(kBorrowedSlot, out_fd_, out_flags_);
  // A screen leaves in one write; Nagle would only hold its tail back.
  int nodelay = 0;
  socklen_t size = sizeof nodelay;
  nodelay_changed_ = false;
  if (getsockopt(out_fd_, IPPROTO_TCP, TCP_NODELAY, &nodelay, &size) == 0 && nodelay == 0) {
    const int on = 1;
    if (setsockopt(out_fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0) {
      nodelay_changed_ = true;
      RememberNoDelay(kBorrowedSlot, out_fd_, 0);
    }
  }
}

void HostLink::GiveBack() {
  if (nodelay_changed_) {
    const int off = 0;
    setsockopt(out_fd_, IPPROTO_TCP, TCP_NODELAY, &off, sizeof off);
  }
  nodelay_changed_ = false;
  fcntl(out_fd_, F_SETFL, out_flags_);
  ForgetRestore(kBorrowedSlot);
}

void HostLink::Lost() {
  lost_ = true;
  out_.clear();
  wire_.clear();
  EndKeys();
}

void HostLink::Send(std::uint8_t byte) {
  if (!open_ || lost_) return;
  out_ += static_cast<char>(byte);
  if (out_.size() >= kFlushAtBytes) Flush();
}

void HostLink::Encode(std::string_view door_bytes, std::string& out) {
  if (utf8_) {
    AppendCallerUtf8(door_bytes, out);
  } else {
    out += door_bytes;
  }
}

void HostLink::Frame(std::string_view door_bytes, std::string& wire) { Encode(door_bytes, wire); }

void HostLink::Unframe(const char* data, std::size_t size, std::string& door_bytes) { door_bytes.append(data, size); }

void HostLink::QueueWire(std::string_view bytes) {
  if (wire_.size() + bytes.size() <= kReplyQueueBytes) wire_ += bytes;
}

void HostLink::Flush(int timeout_ms) {
  if (!open_ || lost_) {
    out_.clear();
    wire_.clear();
    return;
  }
  if (out_.empty() && timeout_ms < 0) {
    // Protocol replies alone never hold the door up: what the caller does
    // not take now waits for the next look, and QueueWire bounds it.
    if (!wire_.empty() && !WriteWire(0)) Lost();
    return;
  }
  if (!out_.empty()) {
    Frame(out_, wire_);
    out_.clear();
  }
  if (wire_.empty()) return;
  if (timeout_ms < 0) timeout_ms = write_timeout_ms;
  // After a hang-up or an asked-for end the bytes get a short chance only:
  // the program has little time left.
  if (EndSignalled() && timeout_ms > kEndingFlushMs) timeout_ms = kEndingFlushMs;
  if (!WriteWire(timeout_ms) || !wire_.empty()) Lost();
}

bool HostLink::WriteWire(int timeout_ms) {
  // A socket's sends say they must not wait; any other line is made
  // non-blocking for the write and put back after.
  const bool was_blocking = !out_socket_ && (out_flags_ & O_NONBLOCK) == 0;
  if (was_blocking) fcntl(out_fd_, F_SETFL, out_flags_ | O_NONBLOCK);
  std::int64_t deadline = MonotonicMs() + timeout_ms;
  const WriteResult result = WriteWithDeadline(
      out_fd_, wire_.data(), wire_.size(),
      [&deadline](std::size_t, bool signalled) {
        // An end asked for meanwhile: the rest gets a short chance only.
        if (signalled && EndSignalled()) deadline = std::min(deadline, MonotonicMs() + kEndingFlushMs);
        return deadline - MonotonicMs();
      },
      out_socket_);
  writes_ += result.writes;
  if (was_blocking) fcntl(out_fd_, F_SETFL, out_flags_);
  wire_.erase(0, result.written);
  return !result.gone;
}

void HostLink::AfterWait(short revents) {
  if (!open_) return;
  Read(revents);
  TakeDueKeys();
  // Once a wake: DCD read here goes with what the wait found.
  if (!Gone() && !LineCarrier()) Lost();
}

void HostLink::Read(short revents) {
  if (revents == 0 || lost_ || eof_ || !InputRoom()) return;
  if ((revents & POLLNVAL) != 0) {
    Lost();
    return;
  }
  // What the door has taken goes before more is read, so the buffer holds
  // only what waits, however long the caller keeps sending.
  if (in_head_ > 0) {
    in_.erase(0, in_head_);
    in_head_ = 0;
  }
  // A line that hung up never blocks a read: it is read on to its end, so
  // a caller's last keys and their hang-up are seen together.
  bool ended = (revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
  // A bounded pass: bytes that make no keys (telnet commands) must not keep
  // the door here while the caller sends on.
  std::size_t taken = 0;
  for (;;) {
    std::array<char, kReadChunkBytes> buf;
    const ssize_t n = read(in_fd_, buf.data(), buf.size());
    if (n > 0) {
      taken += static_cast<std::size_t>(n);
      AddKeys(buf.data(), static_cast<std::size_t>(n));
      if (!InputRoom() || taken >= kReadPassBytes) return;
      if (ended) continue;
      // Less than asked for: the kernel had no more, and what comes next
      // wakes the next wait at once.
      if (static_cast<std::size_t>(n) < buf.size()) return;
      const short more = ReadyNow(in_fd_, kPollEvents);
      if (more == 0) return;
      if ((more & POLLNVAL) != 0) {
        Lost();
        return;
      }
      ended = (more & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n == 0) {
      eof_ = true;
      EndKeys();
    } else {
      Lost();  // EIO: the pty's other side closed; ECONNRESET
    }
    return;
  }
}

bool HostLink::InputRoom() const {
  // One more read fits, with the byte or so a key sequence held back from
  // the read before may add to it.
  return in_.size() - in_head_ + kReadChunkBytes + kHeldBackBytes <= kInputBufferBytes;
}

int HostLink::PollFd() const {
  if (!open_ || lost_ || eof_ || !InputRoom()) return -1;
  return in_fd_;
}

void HostLink::AddKeys(const char* data, std::size_t size) {
  unframed_.clear();
  Unframe(data, size, unframed_);
  decoded_.clear();
  caller_keys_.Feed(reinterpret_cast<const std::uint8_t*>(unframed_.data()), unframed_.size(), MonotonicMs(), decoded_);
  in_.append(decoded_.begin(), decoded_.end());
}

// Called after reading: the rest of a sequence that was already there has
// been read before its wait is judged over.
void HostLink::TakeDueKeys() {
  if (Gone() || !caller_keys_.Waiting()) return;
  decoded_.clear();
  caller_keys_.TimeOutIfDue(MonotonicMs(), decoded_);
  in_.append(decoded_.begin(), decoded_.end());
}

void HostLink::EndKeys() {
  if (!caller_keys_.Waiting()) return;
  decoded_.clear();
  caller_keys_.TimedOut(decoded_);  // nothing more will come
  in_.append(decoded_.begin(), decoded_.end());
}

int HostLink::KeysDueMs() const { return open_ && !Gone() ? caller_keys_.DueMs(MonotonicMs()) : -1; }

// The status and receive calls read nothing: the machine's wait has read
// what came. The door's output still goes first, so a screen is out before
// the door looks for its answer.
bool HostLink::DataWaiting() {
  Flush();
  return HasInput();
}

bool HostLink::Carrier() {
  Flush();
  if (lost_ || EndSignalled()) return false;
  return !eof_ || HasInput();
}

std::uint8_t HostLink::Receive() {
  Flush();
  if (!HasInput()) return 0;
  return static_cast<std::uint8_t>(in_[in_head_++]);
}

int HostLink::WaitWritable(int fd, int timeout_ms) {
  if (wait_writable) return wait_writable(fd, timeout_ms);
  const std::int64_t deadline = MonotonicMs() + timeout_ms;
  for (;;) {
    if (EndSignalled()) return -1;
    const std::int64_t left = deadline - MonotonicMs();
    if (left <= 0) return 0;
    Wait wait;
    const std::size_t slot = wait.Add(fd, POLLOUT);
    if (wait.For(static_cast<int>(left)) < 0 && errno != EINTR) return -1;
    if (wait.Revents(slot) != 0) return 1;
  }
}

bool HostLink::WaitReadable(int fd) {
  if (wait_readable) return wait_readable(fd);
  for (;;) {
    if (EndSignalled()) return false;
    Wait wait;
    const std::size_t slot = wait.Add(fd, POLLIN);
    if (wait.For(-1) < 0 && errno != EINTR) return false;
    if (wait.Revents(slot) != 0) return true;
  }
}
