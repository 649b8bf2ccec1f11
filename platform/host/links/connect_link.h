// The door connects out to its caller: a BBS that runs doors over a socket
// (ENiGMA's "io: socket") listens on a port, starts the door, and waits
// for it to connect there. Bytes go as they are, without telnet framing;
// the BBS closing the connection is the caller hanging up.
#pragma once

#include <string>

#include "platform/host/links/com_settings.h"
#include "platform/host/links/host_link.h"

class ConnectLink : public HostLink {
 public:
  explicit ConnectLink(const ComSetting& setting) : spec_(setting) {}
  ~ConnectLink() override { CloseIfOpen(); }

  std::string Identification() const override { return "Quibbet link to " + Endpoint(); }

 protected:
  // Connects, giving up after a bounded time or on an asked-for end.
  bool Connect() override;
  void Disconnect() override;

 private:
  std::string Endpoint() const;
  // One address of the host: a connected fd, or -1 with why set.
  int ConnectTo(const struct addrinfo& address, std::string& why);

  ComSetting spec_;
  int fd_ = -1;
};
