#include "platform/host/links/stdio_link.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/terminal_modes.h"

namespace {

bool Readable(int flags) { return (flags & O_ACCMODE) == O_RDONLY || (flags & O_ACCMODE) == O_RDWR; }
bool Writable(int flags) { return (flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR; }

bool SameTerminal(int a, int b) {
  struct stat sa {}, sb {};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

}  // namespace

bool StdioLink::Connect() {
  const int in_flags = fcntl(in_, F_GETFL);
  const int out_flags = fcntl(out_, F_GETFL);
  if (in_flags == -1 || out_flags == -1 || !Readable(in_flags) || !Writable(out_flags)) return false;
  if (!before_open_done_ && before_open) before_open();
  before_open_done_ = true;
  in_fd_ = in_;
  out_fd_ = out_;
  RememberFileFlags(kLinkOutSlot, out_fd_, out_flags);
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
  // A screen leaves in one write; Nagle would only hold its tail back.
  int nodelay = 0;
  socklen_t size = sizeof nodelay;
  if (getsockopt(out_fd_, IPPROTO_TCP, TCP_NODELAY, &nodelay, &size) == 0 && nodelay == 0) {
    const int on = 1;
    if (setsockopt(out_fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0) nodelay_before_ = 0;
  }
  return true;
}

void StdioLink::Disconnect() {
  if (in_tio_saved_) tcsetattr(in_fd_, TCSANOW, &in_tio_);
  if (out_tio_saved_) tcsetattr(out_fd_, TCSANOW, &out_tio_);
  in_tio_saved_ = out_tio_saved_ = false;
  ForgetRestore(kLinkInSlot);
  ForgetRestore(kLinkOutSlot);
  if (nodelay_before_ == 0) setsockopt(out_fd_, IPPROTO_TCP, TCP_NODELAY, &nodelay_before_, sizeof nodelay_before_);
  nodelay_before_ = -1;
}
