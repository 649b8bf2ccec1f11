#include "platform/host/links/stdio_link.h"

#include <fcntl.h>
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

void StdioLink::Disconnect() {
  if (in_tio_saved_) tcsetattr(in_fd_, TCSANOW, &in_tio_);
  if (out_tio_saved_) tcsetattr(out_fd_, TCSANOW, &out_tio_);
  in_tio_saved_ = out_tio_saved_ = false;
  ForgetRestore(kLinkInSlot);
  ForgetRestore(kLinkOutSlot);
}
