// The caller on standard input and output: what a BBS hands a door as a
// pipe, a pty or a socket. The BBS does the telnet work on its side, so
// bytes pass as they are (or as UTF-8 when the sysop asks for it).
#pragma once

#include <functional>
#include <string>

#include <termios.h>

#include "platform/host/links/host_link.h"

class StdioLink : public HostLink {
 public:
  explicit StdioLink(int in_fd = 0, int out_fd = 1) : in_(in_fd), out_(out_fd) {}
  ~StdioLink() override { CloseIfOpen(); }

  std::string Identification() const override { return "Quibbet stdio link"; }

  // Called once before the first Open takes the terminal (the machine
  // gives up its local screen there).
  std::function<void()> before_open;

 protected:
  bool Connect() override;
  void Disconnect() override;

 private:
  int in_, out_;
  termios in_tio_{}, out_tio_{};
  bool in_tio_saved_ = false, out_tio_saved_ = false;
  bool before_open_done_ = false;
};
