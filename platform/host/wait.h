// The host's one way to wait, to write with a deadline and to tell the
// time. Every wait on descriptors goes through Wait, which always includes
// the signal wake (signals.h), so a signal ends any wait, even one that
// lands just before poll() starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include <poll.h>

// Milliseconds on the monotonic clock: for deadlines and durations only.
std::int64_t MonotonicMs();

// A poll set with the signal wake descriptor always in it; a wait that the
// wake ends drains it.
class Wait {
 public:
  // The machine's whole set: the wake, keyboard, two screens (each its
  // terminal and its pipe), a caller connecting and the links.
  static constexpr std::size_t kMaxFds = 12;

  Wait();
  // Adds fd for events; returns its slot for Revents. A negative fd or no
  // room adds nothing (its Revents stay 0).
  std::size_t Add(int fd, short events);
  // Waits up to timeout_ms (-1: no limit) and returns poll's result: the
  // count of ready descriptors (the wake among them), 0 when the time ran
  // out, -1 on an error (errno set; EINTR when a signal cut it short).
  int For(int timeout_ms);
  // After For: a signal came (its wake is drained).
  bool Signalled() const { return signalled_; }
  short Revents(std::size_t slot) const { return slot < count_ ? fds_[slot].revents : short{0}; }
  std::size_t Count() const { return count_; }
  const pollfd& At(std::size_t slot) const { return fds_[slot]; }

 private:
  pollfd fds_[kMaxFds]{};
  std::size_t count_ = 0;
  std::size_t wake_slot_ = kMaxFds;
  bool signalled_ = false;
};

// The events on fd ready now, without waiting (0 when none, POLLNVAL for a
// closed fd); a look, not a wait, so no wake is needed.
short ReadyNow(int fd, short events);

// Writes size bytes of data to a non-blocking fd, waiting for room when
// the other side does not take them at once. stall is asked at each such
// wait, with the bytes written so far and whether a signal came since the
// last ask, for the milliseconds still to wait (0 or less: give up).
// The one wait without the wake: a signal cuts it short all the same
// (handlers do not restart calls), and the wake stays undrained for the
// machine's next wait, which acts on the signal.
struct WriteResult {
  std::size_t written = 0;
  bool gone = false;  // a write error, or a hang-up seen while waiting
  int writes = 0;     // write() calls made
};
// socket: fd is a socket, written with send(MSG_DONTWAIT), so it need not
// be made non-blocking first.
WriteResult WriteWithDeadline(int fd, const char* data, std::size_t size,
                              const std::function<std::int64_t(std::size_t written, bool signalled)>& stall,
                              bool socket = false);
