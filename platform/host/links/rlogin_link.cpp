#include "platform/host/links/rlogin_link.h"

#include <algorithm>
#include <array>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array<unsigned char, 4> kWindowMagic = {0xFF, 0xFF, 0x73, 0x73};
constexpr std::size_t kWindowMessageBytes = kWindowMagic.size() + 8;
constexpr int kHeaderFields = 4;

int Word(const std::string& bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) << 8 | static_cast<unsigned char>(bytes[at + 1]);
}

}  // namespace

RloginHeaderState ParseRloginHeader(std::string_view bytes, RloginHeader& header, std::size_t& length) {
  if (!bytes.empty() && bytes[0] != '\0') return RloginHeaderState::kBad;
  std::array<std::size_t, kHeaderFields> ends{};
  int found = 0;
  const std::size_t limit = std::min(bytes.size(), kRloginHeaderBytes);
  for (std::size_t i = 0; i < limit && found < kHeaderFields; ++i)
    if (bytes[i] == '\0') ends[found++] = i;
  if (found < kHeaderFields)
    return bytes.size() >= kRloginHeaderBytes ? RloginHeaderState::kBad : RloginHeaderState::kIncomplete;
  header.client_user = std::string(bytes.substr(ends[0] + 1, ends[1] - ends[0] - 1));
  header.server_user = std::string(bytes.substr(ends[1] + 1, ends[2] - ends[1] - 1));
  header.terminal = std::string(bytes.substr(ends[2] + 1, ends[3] - ends[2] - 1));
  length = ends[3] + 1;
  return RloginHeaderState::kComplete;
}

void RloginWindowFilter::Feed(const char* data, std::size_t size, std::string& out) {
  for (std::size_t i = 0; i < size; ++i) {
    const char byte = data[i];
    if (held_.size() >= kWindowMagic.size()) {
      held_ += byte;
      if (held_.size() == kWindowMessageBytes) {
        rows_ = Word(held_, 4);
        columns_ = Word(held_, 6);
        held_.clear();
      }
      continue;
    }
    if (static_cast<unsigned char>(byte) == kWindowMagic[held_.size()]) {
      held_ += byte;
      continue;
    }
    // Not a window-size message after all: its first byte was a key, and
    // the rest may start one.
    std::string again = held_ + byte;
    held_.clear();
    out += again[0];
    Feed(again.data() + 1, again.size() - 1, out);
  }
}

RloginLink::~RloginLink() {
  CloseIfOpen();
  if (fd_ >= 0) close(fd_);
}

std::string RloginLink::Identification() const { return "Quibbet RLogin link"; }

bool RloginLink::Connect() {
  if (fd_ < 0) return false;
  in_fd_ = out_fd_ = fd_;
  const int on = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // fails harmlessly off TCP
  return true;
}

void RloginLink::Disconnect() {
  if (fd_ >= 0) close(fd_);
  fd_ = in_fd_ = out_fd_ = -1;
}

void RloginLink::Unframe(const char* data, std::size_t size, std::string& door_bytes) {
  scratch_.clear();
  filter_.Feed(data, size, scratch_);
  door_bytes += scratch_;
}
