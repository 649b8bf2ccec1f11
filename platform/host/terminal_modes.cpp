#include "platform/host/terminal_modes.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Restore {
  volatile sig_atomic_t has_termios = 0;
  volatile sig_atomic_t has_flags = 0;
  volatile sig_atomic_t has_nodelay = 0;
  int fd = -1;
  termios tio{};
  int flags = 0;
  int nodelay = 0;
};
Restore restores[kRestoreSlots];

volatile sig_atomic_t reset_length = 0;
int reset_fd = -1;
char reset_bytes[128];

}  // namespace

void RememberTermios(RestoreSlot slot, int fd, const termios& original) {
  Restore& r = restores[slot];
  r.has_termios = 0;
  r.fd = fd;
  r.tio = original;
  r.has_termios = 1;
}

void RememberFileFlags(RestoreSlot slot, int fd, int original_flags) {
  Restore& r = restores[slot];
  r.has_flags = 0;
  r.fd = fd;
  r.flags = original_flags;
  r.has_flags = 1;
}

void RememberNoDelay(RestoreSlot slot, int fd, int original) {
  Restore& r = restores[slot];
  r.has_nodelay = 0;
  r.fd = fd;
  r.nodelay = original;
  r.has_nodelay = 1;
}

void ForgetRestore(RestoreSlot slot) {
  restores[slot].has_termios = 0;
  restores[slot].has_flags = 0;
  restores[slot].has_nodelay = 0;
}

void RememberScreenReset(int fd, const char* bytes, std::size_t length) {
  reset_length = 0;
  if (length > sizeof reset_bytes) length = sizeof reset_bytes;
  for (std::size_t i = 0; i < length; ++i) reset_bytes[i] = bytes[i];
  reset_fd = fd;
  reset_length = static_cast<sig_atomic_t>(length);
}

void EmergencyRestore() {
  int saved = errno;
  if (reset_length > 0) {
    (void)!write(reset_fd, reset_bytes, static_cast<std::size_t>(reset_length));
    reset_length = 0;
  }
  for (Restore& r : restores) {
    if (r.has_termios) tcsetattr(r.fd, TCSANOW, &r.tio);
    if (r.has_flags) fcntl(r.fd, F_SETFL, r.flags);
    if (r.has_nodelay) setsockopt(r.fd, IPPROTO_TCP, TCP_NODELAY, &r.nodelay, sizeof r.nodelay);
    r.has_termios = 0;
    r.has_flags = 0;
    r.has_nodelay = 0;
  }
  errno = saved;
}

bool MakeRaw(int fd, termios& original, bool output_too) {
  if (tcgetattr(fd, &original) != 0) return false;
  termios raw = original;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  if (output_too) {
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
  }
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &raw) == 0;
}
