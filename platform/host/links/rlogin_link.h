// An RLogin caller (RFC 1282) on a connection a super-server handed over:
// the connection's header of four NUL-ended fields, and the link that
// carries the call once the header is answered. RLogin has no framing but
// one message inside the key stream, the window size a client may send
// (FF FF 73 73 and 8 bytes), which the link takes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/host/links/host_link.h"

// What a client sends first: an empty field, the client's user name, the
// server's user name and "terminal/speed", each ended by a NUL.
struct RloginHeader {
  std::string client_user;
  std::string server_user;
  std::string terminal;  // "ansi-bbs/115200"
};

// The longest header taken; a client that sends more is no RLogin client.
constexpr std::size_t kRloginHeaderBytes = 512;

enum class RloginHeaderState { kIncomplete, kComplete, kBad };

// Reads a header from the first bytes of a connection. kComplete sets
// header and length (the bytes the header takes; what follows is keys);
// kBad when the first byte is not the empty field's NUL or no fourth NUL
// comes within kRloginHeaderBytes; kIncomplete when more bytes are needed.
RloginHeaderState ParseRloginHeader(std::string_view bytes, RloginHeader& header, std::size_t& length);

// Takes the window-size messages out of the caller's bytes, which may
// split one anywhere; every other byte, a lone FFh too, passes in order.
class RloginWindowFilter {
 public:
  void Feed(const char* data, std::size_t size, std::string& out);
  // The last window size the caller reported; 0 until told.
  int Columns() const { return columns_; }
  int Rows() const { return rows_; }

 private:
  std::string held_;  // the start of what may be a window-size message
  int columns_ = 0, rows_ = 0;
};

class RloginLink : public HostLink {
 public:
  // fd: the caller's connection, its header already answered; filter
  // goes on from what was read of it before (a name asked for).
  explicit RloginLink(int fd, RloginWindowFilter filter = {}) : fd_(fd), filter_(std::move(filter)) {}
  ~RloginLink() override;

  std::string Identification() const override;
  const RloginWindowFilter& Window() const { return filter_; }

 protected:
  bool Connect() override;
  void Disconnect() override;
  void Unframe(const char* data, std::size_t size, std::string& door_bytes) override;

 private:
  int fd_;
  RloginWindowFilter filter_;
  std::string scratch_;
};
