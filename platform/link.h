// The caller's connection behind the FOSSIL service. Each back end supplies
// links (stdio, serial, telnet on the host; a scripted one in the sim).
#pragma once

#include <cstdint>
#include <string>

class Link {
 public:
  virtual ~Link() = default;
  // FOSSIL 04h: true when the port is ready.
  virtual bool Open() = 0;
  // FOSSIL 05h.
  virtual void Close() = 0;
  // FOSSIL 01h: queue one byte for the caller.
  virtual void Send(std::uint8_t byte) = 0;
  // FOSSIL 08h: return once everything queued has left.
  virtual void Drain() = 0;
  // FOSSIL 03h: a received byte waits / carrier detect.
  virtual bool DataWaiting() = 0;
  virtual bool Carrier() = 0;
  // FOSSIL 02h: the next received byte (0 when none waits).
  virtual std::uint8_t Receive() = 0;
  // FOSSIL 1Bh: the identification text.
  virtual std::string Identification() const = 0;
};
