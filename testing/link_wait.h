// A link driven alone, without the machine (the link tests, the link
// fuzzer): the machine's wait for its caller and the step that follows
// every such wait, the only place a link reads its line.
#pragma once

#include <cstddef>

#include "platform/host/links/host_link.h"
#include "platform/host/wait.h"

namespace door_testing {

// Waits up to timeout_ms for link's caller (0: a look only; none for a
// link that polls nothing), then runs the step the machine runs after a
// wait: the bytes that came are read, a due key taken, the carrier read.
inline void WaitAndRead(HostLink& link, int timeout_ms = 0) {
  const int fd = link.PollFd();
  Wait wait;
  const std::size_t slot = wait.Add(fd, HostLink::kPollEvents);
  wait.For(fd >= 0 ? timeout_ms : 0);
  link.AfterWait(wait.Revents(slot));
}

}  // namespace door_testing
