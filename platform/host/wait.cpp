#include "platform/host/wait.h"

#include <cerrno>
#include <ctime>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/host/signals.h"

std::int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

Wait::Wait() {
  const int wake = SignalWakeFd();
  if (wake >= 0) wake_slot_ = Add(wake, POLLIN);
}

std::size_t Wait::Add(int fd, short events) {
  if (fd < 0 || count_ >= kMaxFds) return kMaxFds;
  fds_[count_] = {fd, events, 0};
  return count_++;
}

int Wait::For(int timeout_ms) {
  const int r = poll(fds_, count_, timeout_ms);
  signalled_ = r > 0 && wake_slot_ < count_ && fds_[wake_slot_].revents != 0;
  if (signalled_) DrainSignalWake();
  return r;
}

short ReadyNow(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = poll(&p, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    return r > 0 ? p.revents : short{0};
  }
}

WriteResult WriteWithDeadline(int fd, const char* data, std::size_t size,
                              const std::function<std::int64_t(std::size_t written, bool signalled)>& stall,
                              bool socket) {
  WriteResult result;
  bool signalled = false;
  while (result.written < size) {
    ++result.writes;
    const ssize_t n = socket ? send(fd, data + result.written, size - result.written, MSG_DONTWAIT | MSG_NOSIGNAL)
                             : write(fd, data + result.written, size - result.written);
    if (n > 0) {
      result.written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const std::int64_t left = stall(result.written, signalled);
      signalled = false;
      if (left <= 0) break;
      pollfd p{fd, POLLOUT, 0};
      const int r = poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) {
        signalled = true;
        continue;
      }
      if (r < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        result.gone = true;
        break;
      }
      continue;
    }
    result.gone = true;  // EPIPE, ECONNRESET, EIO: the other side is gone
    break;
  }
  return result;
}
