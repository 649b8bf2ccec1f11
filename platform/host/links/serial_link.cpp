#include "platform/host/links/serial_link.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/host/terminal_modes.h"

bool SerialLink::Connect() {
  if (!OpenLine()) return false;
  if (!ConfigureLine()) {
    Disconnect();
    return false;
  }
  in_fd_ = out_fd_ = fd_;
  return true;
}

bool SerialLink::OpenLine() {
  if (spec_.handed) {
    // The BBS's own line, passed down open.
    fd_ = spec_.fd;
    if (fd_ < 0 || fcntl(fd_, F_GETFD) < 0) {
      failure_ = "not an open descriptor of the door (the BBS has to pass the caller's line down)";
      fd_ = -1;
      return false;
    }
  } else {
    // Non-blocking: opening a modem line without carrier would wait for one.
    fd_ = open(spec_.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  if (fd_ < 0) {
    failure_ = spec_.device + ": " + std::strerror(errno);
    return false;
  }
  if (!isatty(fd_) || tcgetattr(fd_, &saved_) != 0) {
    failure_ = spec_.handed ? "not a serial line" : spec_.device + ": not a serial device";
    close(fd_);
    fd_ = -1;
    return false;
  }
  saved_valid_ = true;
  RememberTermios(kLinkInSlot, fd_, saved_);
  return true;
}

bool SerialLink::ConfigureLine() {
  termios raw = saved_;
  cfmakeraw(&raw);
  raw.c_cflag |= CREAD;
  raw.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | HUPCL);  // the BBS, not the door, hangs up
  if (spec_.flow) {
    raw.c_cflag |= CRTSCTS;
  } else {
    raw.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  }
  // Without CLOCAL the kernel hangs the line up when DCD drops, which ends
  // the input at once instead of at the door's next wake.
  if (spec_.local) {
    raw.c_cflag |= CLOCAL;
  } else {
    raw.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
  }
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  speed_t speed = cfgetospeed(&saved_);
  if (spec_.rate != 0) SerialSpeed(spec_.rate, speed);
  if (speed == B0) speed = B38400;  // B0 would drop DTR: hang up
  cfsetispeed(&raw, speed);
  cfsetospeed(&raw, speed);
  if (tcsetattr(fd_, TCSANOW, &raw) != 0) {
    failure_ = spec_.device + ": cannot set the line: " + std::strerror(errno);
    return false;
  }
  return true;
}

void SerialLink::Disconnect() {
  if (fd_ < 0) return;
  if (saved_valid_) tcsetattr(fd_, TCSANOW, &saved_);
  saved_valid_ = false;
  ForgetRestore(kLinkInSlot);
  close(fd_);
  fd_ = in_fd_ = out_fd_ = -1;
}

bool CarrierDetected(bool local, bool lines_known, int lines) {
  return local || !lines_known || (lines & TIOCM_CAR) != 0;
}

bool SerialLink::LineCarrier() {
  if (spec_.local) return true;
  int lines = 0;
  const bool known = ioctl(fd_, TIOCMGET, &lines) == 0;
  return CarrierDetected(false, known, lines);
}
