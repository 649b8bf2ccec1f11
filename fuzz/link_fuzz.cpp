// The buffering of a caller's link on a real socket pair, driven by
// arbitrary steps: the caller sends (up to 64 KB at once), the machine's
// wait reads, the door takes keys, looks at the status, writes (up to 64 KB
// at once), the caller reads or not. Plain or telnet framing, CP437 or
// UTF-8. Whatever happens, the input buffer and the output queue stay
// within their bounds, one read step takes a bounded amount, the door's
// looks at the link read nothing, and no more keys come out than bytes
// went in.
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz/fuzz_util.h"
#include "platform/host/links/host_link.h"
#include "platform/host/links/telnet_link.h"
#include "testing/link_wait.h"

namespace {

// A link over one end of a socket pair, framed as the telnet link frames
// when asked to.
class PairLink : public HostLink {
 public:
  PairLink(int fd, bool telnet) : fd_(fd), telnet_(telnet) {}
  ~PairLink() override { CloseIfOpen(); }
  std::string Identification() const override { return "fuzz"; }

 protected:
  bool Connect() override {
    in_fd_ = out_fd_ = fd_;
    if (telnet_) {
      std::string wire;
      session_.Start(wire);
      QueueWire(wire);
    }
    return true;
  }
  void Disconnect() override {}
  void Frame(std::string_view door_bytes, std::string& wire) override {
    if (!telnet_) return HostLink::Frame(door_bytes, wire);
    scratch_.clear();
    Encode(door_bytes, scratch_);
    session_.Send(scratch_, wire);
  }
  void Unframe(const char* data, std::size_t size, std::string& door_bytes) override {
    if (!telnet_) return HostLink::Unframe(data, size, door_bytes);
    scratch_.clear();
    std::string replies;
    session_.Receive(data, size, scratch_, replies);
    QueueWire(replies);
    door_bytes += scratch_;
  }

 private:
  int fd_;
  bool telnet_;
  TelnetSession session_;
  std::string scratch_;
};

// Reads the fuzz input as steps.
class Steps {
 public:
  Steps(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // A run of bytes from the input, repeated: up to 256 x 256.
  std::string Run() {
    const std::size_t length = Byte() + std::size_t{1}, times = Byte() + std::size_t{1};
    std::string one;
    while (one.size() < length && More()) one += static_cast<char>(Byte());
    if (one.empty()) one = "x";
    std::string run;
    for (std::size_t i = 0; i < times; ++i) run += one;
    return run;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_, at_ = 0;
};

std::size_t Waiting(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  signal(SIGPIPE, SIG_IGN);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  const int door = pair[0], caller = pair[1];
  Steps steps(data, size);
  const std::uint8_t mode = steps.Byte();
  {
    PairLink link(door, (mode & 1) != 0);
    link.SetCharset((mode & 2) != 0 ? Charset::kUtf8 : Charset::kCp437);
    link.write_timeout_ms = 0;  // a full socket is a caller who stopped reading
    FUZZ_CHECK(link.Open());
    std::size_t sent = 0, keys = 0;
    while (steps.More()) {
      switch (steps.Byte() % 7) {
        case 0: {
          const std::string run = steps.Run();
          const ssize_t n = write(caller, run.data(), run.size());
          if (n > 0) sent += static_cast<std::size_t>(n);
          break;
        }
        case 1: {
          const std::size_t before = Waiting(door);
          door_testing::WaitAndRead(link);
          FUZZ_CHECK(before - Waiting(door) <= HostLink::kReadPassBytes);
          break;
        }
        case 2:
          for (int i = steps.Byte(); i >= 0; --i) {
            if (!link.HasInput()) break;
            link.Receive();
            ++keys;
          }
          break;
        case 3: {
          const std::size_t before = Waiting(door);
          link.DataWaiting();
          FUZZ_CHECK(Waiting(door) == before);
          break;
        }
        case 4:
          for (char c : steps.Run()) link.Send(static_cast<std::uint8_t>(c));
          break;
        case 5: {
          char buf[65536];
          while (read(caller, buf, sizeof buf) > 0) {
          }
          break;
        }
        case 6: {
          const std::size_t before = Waiting(door);
          link.Carrier();
          FUZZ_CHECK(Waiting(door) == before);
          break;
        }
      }
      FUZZ_CHECK(link.InputBufferBytes() <= HostLink::kInputBufferBytes);
      FUZZ_CHECK(link.QueuedBytes() <= HostLink::kFlushAtBytes + HostLink::kReplyQueueBytes);
      // A key sequence held back may come out a read later, and never more.
      FUZZ_CHECK(keys <= sent + 1);
    }
  }
  close(door);
  close(caller);
  return 0;
}
