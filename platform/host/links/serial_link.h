// The caller on a serial line the door opens itself (/dev/ttyS0,
// /dev/ttyUSB0): raw 8N1 with RTS/CTS flow control, carrier detect from the
// modem lines. The line's rate is left as the BBS or getty set it (the
// FOSSIL open call carries none, and a modem's port rate is often locked
// above the connect rate the drop file names) unless the sysop gives one.
// The line may also come open from the BBS (a DOOR32.SYS handle).
#pragma once

#include <string>

#include <termios.h>

#include "platform/host/links/com_settings.h"
#include "platform/host/links/host_link.h"

// Whether the caller is still there by the modem lines: lines_known is
// false when the device has none to read (TIOCMGET failed); local ignores
// them.
bool CarrierDetected(bool local, bool lines_known, int lines);

class SerialLink : public HostLink {
 public:
  explicit SerialLink(const ComSetting& setting) : spec_(setting) {}
  ~SerialLink() override { CloseIfOpen(); }

  std::string Identification() const override {
    return "Quibbet serial link on " + (spec_.handed ? "handle " + std::to_string(spec_.fd) : spec_.device);
  }

 protected:
  bool Connect() override;
  void Disconnect() override;
  // DCD from TIOCMGET. A device without modem lines (a pty, some USB
  // adapters) answers nothing: carrier then counts as present, and a
  // hang-up shows as the end of the input or EIO instead.
  bool LineCarrier() override;

 private:
  // The line opened (or the handed one checked) and its modes saved;
  // false with failure_ set.
  bool OpenLine();
  // The opened line set raw at the chosen rate, flow control and carrier
  // handling; false with failure_ set (the caller closes the line).
  bool ConfigureLine();
  ComSetting spec_;
  int fd_ = -1;
  termios saved_{};
  bool saved_valid_ = false;
};
