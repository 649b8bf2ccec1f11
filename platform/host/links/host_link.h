// What every link of the real machine shares, whatever carries the caller
// (stdin/stdout, a serial device, a telnet socket): bytes to the caller are
// gathered and written in one go when the door next looks at the link or
// waits, so a screen leaves in one write rather than one per character; a
// write that the caller does not take within a bounded time, an end of the
// input, a write or read error and SIGHUP all mean the carrier is gone.
//
// The machine's wait is the only reader of the caller's bytes: it polls
// PollFd and, after every wait, calls AfterWait, which reads what came,
// decodes it into keys and looks at the line's carrier. The door's status
// and receive calls answer from what that left in the input buffer and
// from what its reads saw (an end of the input, an error), so asking them
// costs no system call beyond the flush of the door's output.
// Subclasses only connect, disconnect and frame the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>

#include "platform/host/keydecode.h"
#include "platform/host/links/com_settings.h"
#include "platform/host/links/link_charset.h"
#include "platform/link.h"

class HostLink : public Link {
 public:
  // The caller's bytes waiting for the door, at most (whatever arrives
  // meanwhile waits in the kernel), and what one read step takes at most,
  // so a flood never holds the door away from its clocks.
  static constexpr std::size_t kInputBufferBytes = 4096;
  static constexpr std::size_t kReadPassBytes = 4096;
  // Protocol replies waiting to be written, at most; a caller who asks
  // for more than that without reading the answers gets no more of them.
  static constexpr std::size_t kReplyQueueBytes = 8192;
  // Door bytes gathered before they are written at once.
  static constexpr std::size_t kFlushAtBytes = 16384;

  HostLink() = default;
  HostLink(const HostLink&) = delete;
  HostLink& operator=(const HostLink&) = delete;

  // Link.
  bool Open() override;
  void Close() override;
  void Send(std::uint8_t byte) override;
  void Drain() override { Flush(); }
  bool DataWaiting() override;
  bool Carrier() override;
  std::uint8_t Receive() override;

  // Writes out everything gathered, giving up after timeout_ms in all
  // (-1: write_timeout_ms); a caller who will not take it counts as gone.
  void Flush(int timeout_ms = -1);
  // The input fd while more input is wanted, for the machine's poll (with
  // kPollEvents); -1 when closed, gone, or the buffer is full.
  int PollFd() const;
  // A hang-up is asked for too, so the read that takes a caller's last
  // bytes also sees that nothing more will come.
  static constexpr short kPollEvents = POLLIN | POLLRDHUP;
  // The step after each of the machine's waits, whatever ended it: with
  // revents (PollFd's in that wait; 0 when it was not ready or not in it)
  // saying there is something, moves what the caller sent into the input
  // buffer, at most kReadPassBytes and never past kInputBufferBytes; then,
  // with what came read, takes a key sequence whose wait is over as typed;
  // then reads the line's carrier signal.
  void AfterWait(short revents);
  bool HasInput() const { return in_head_ < in_.size(); }
  // Milliseconds until the start of a key sequence the caller sent (a lone
  // ESC so far) counts as typed, for the machine's wait, whose AfterWait
  // takes it then; -1 when none waits.
  int KeysDueMs() const;
  // Bytes the input buffer holds (read or not) and bytes queued for the
  // caller (door bytes and wire bytes); both stay bounded whatever the
  // caller does.
  std::size_t InputBufferBytes() const { return in_.size(); }
  std::size_t QueuedBytes() const { return out_.size() + wire_.size(); }
  bool IsOpen() const { return open_; }
  bool EverOpened() const { return ever_opened_; }
  // The caller is gone for good (what they typed before may still wait).
  bool Gone() const { return lost_ || eof_; }
  int InFd() const { return in_fd_; }
  int OutFd() const { return out_fd_; }

  void SetCharset(Charset charset) {
    utf8_ = charset == Charset::kUtf8;
    caller_keys_.SetCallerUtf8(utf8_);
  }
  int write_timeout_ms = 30000;
  // write() calls made so far; output batching is tested with it.
  int Writes() const { return writes_; }
  // How the link blocks when it must wait for an fd to become readable (a
  // telnet caller to connect). The machine keeps its screen and keyboard
  // alive meanwhile and answers false to give up (Ctrl-Break, an asked-for
  // end). Unset: a plain wait that gives up on SIGHUP or SIGTERM.
  std::function<bool(int fd)> wait_readable;
  // The same for a connection under way (fd to become writable), for at
  // most timeout_ms: 1 when it is, 0 when the time ran out, -1 to give up.
  // Unset: a plain wait that gives up on SIGHUP or SIGTERM.
  std::function<int(int fd, int timeout_ms)> wait_writable;
  // Called when Open fails for a reason the sysop has to fix (a device
  // that does not open, an address in use), with that reason.
  std::function<void(const std::string& why)> on_unusable;

 protected:
  // Makes in_fd_ and out_fd_ usable; false when the link cannot be had,
  // with failure_ saying why when the sysop can do something about it.
  virtual bool Connect() = 0;
  // After the last flush of an open link.
  virtual void Disconnect() = 0;
  // The line's own carrier signal (DCD on a serial line).
  virtual bool LineCarrier() { return true; }
  // Door bytes onto the wire, and received wire bytes into the bytes for
  // the key decoder. Frame's default applies the character set; the
  // caller's UTF-8 is undone in the key decoder, so Unframe's default
  // passes the bytes as they came.
  virtual void Frame(std::string_view door_bytes, std::string& wire);
  virtual void Unframe(const char* data, std::size_t size, std::string& door_bytes);

  void Encode(std::string_view door_bytes, std::string& out);
  // Bytes for the wire as they are (protocol replies); dropped once
  // kReplyQueueBytes wait unwritten.
  void QueueWire(std::string_view bytes);
  bool WaitReadable(int fd);
  int WaitWritable(int fd, int timeout_ms);
  void Lost();

  // Subclasses call this from their destructors (Close is virtual there).
  void CloseIfOpen() {
    if (open_) Close();
  }

  int in_fd_ = -1, out_fd_ = -1;
  std::string failure_;

 private:
  bool open_ = false, ever_opened_ = false;
  bool lost_ = false;  // hard failure: the caller is gone now
  bool eof_ = false;   // input ended: gone once the buffered bytes are read
  void Borrow();
  void GiveBack();
  int out_flags_ = 0;
  bool out_socket_ = false;
  bool nodelay_changed_ = false;  // TCP_NODELAY was off, and the link turned it on
  // Room in the input buffer for one more read.
  bool InputRoom() const;
  // Writes the wire bytes for up to timeout_ms (0: what the caller takes
  // at once) and drops what was written; false when the caller is gone.
  bool WriteWire(int timeout_ms);
  bool utf8_ = false;  // the caller's charset; its UTF-8 is undone in caller_keys_
  // The caller's cursor and function keys become the PC's extended keys,
  // as the local keyboard gives them; a sequence may arrive split.
  KeyDecoder caller_keys_ = KeyDecoder::ForCaller();
  std::string unframed_;
  std::vector<std::uint8_t> decoded_;
  // Reads what revents say is there; see AfterWait.
  void Read(short revents);
  void AddKeys(const char* data, std::size_t size);
  void TakeDueKeys();
  // The input is over (an end, an error): a sequence held back is typed.
  void EndKeys();
  std::string out_;   // door bytes not yet framed
  std::string wire_;  // framed bytes not yet written
  std::string in_;
  std::size_t in_head_ = 0;
  int writes_ = 0;
};
