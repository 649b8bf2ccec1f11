// The caller on standard input and output: what a BBS hands a door as a
// pipe, a pty or a socket. Bytes to the caller are gathered and written in
// one go when the door next looks at the link or waits, so a screen leaves
// as one write rather than one per character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <termios.h>

#include "platform/link.h"

class StdioLink : public Link {
 public:
  explicit StdioLink(int in_fd = 0, int out_fd = 1) : in_fd_(in_fd), out_fd_(out_fd) {}
  ~StdioLink() override;
  StdioLink(const StdioLink&) = delete;
  StdioLink& operator=(const StdioLink&) = delete;

  // Link.
  bool Open() override;
  void Close() override;
  void Send(std::uint8_t byte) override;
  void Drain() override;
  bool DataWaiting() override;
  bool Carrier() override;
  std::uint8_t Receive() override;
  std::string Identification() const override { return "Quibbet stdio link"; }

  // Writes out everything gathered, giving up after timeout_ms in all
  // (-1: write_timeout_ms); a caller who will not take it counts as gone.
  void Flush(int timeout_ms = -1);
  // Moves what the caller has sent into the input buffer, without waiting.
  void ReadAvailable();
  // The input fd while more input is wanted, for the machine's poll; -1
  // when closed, gone, or the buffer is full.
  int PollFd() const;
  bool HasInput() const { return in_head_ < in_.size(); }
  bool IsOpen() const { return open_; }
  bool EverOpened() const { return ever_opened_; }
  int InFd() const { return in_fd_; }
  int OutFd() const { return out_fd_; }

  // Called once before the first Open takes the terminal (the machine
  // gives up its local screen there).
  std::function<void()> before_open;
  int write_timeout_ms = 30000;
  // write() calls made so far; output batching is tested with it.
  int Writes() const { return writes_; }

 private:
  void Lost() {
    lost_ = true;
    out_.clear();
  }
  void RestoreTerminal();

  int in_fd_, out_fd_;
  bool open_ = false, ever_opened_ = false;
  bool lost_ = false;  // hard failure: the caller is gone now
  bool eof_ = false;   // input ended: gone once the buffered bytes are read
  termios in_tio_{}, out_tio_{};
  bool in_tio_saved_ = false, out_tio_saved_ = false;
  int out_flags_ = 0;
  std::string out_;
  std::string in_;
  std::size_t in_head_ = 0;
  int writes_ = 0;
};
