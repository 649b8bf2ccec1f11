// The real Linux machine behind the emulated PC: the local screen on the
// controlling terminal (or headless), local keys from it, the door's clock,
// and the caller's link.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>
#include <sys/stat.h>
#include <termios.h>

#include "platform/host/caller_screen.h"
#include "platform/host/door_clock.h"
#include "platform/host/host_settings.h"
#include "platform/host/keydecode.h"
#include "platform/host/links/com_settings.h"
#include "platform/host/links/open_links.h"
#include "platform/host/serve_files.h"
#include "platform/host/sysop_messages.h"
#include "platform/host/sysop_terminal.h"
#include "platform/host/terminal_colours.h"
#include "platform/host/terminal_screen.h"
#include "platform/machine.h"

// Whether a log file is the caller's line: the door's stdin or stdout, the
// terminal it runs on, or the line of a link the machine has open.
bool LogIsCallersLine(int log_fd, const struct stat& log);

class HostMachine : public Machine {
 public:
  HostMachine();
  ~HostMachine() override;

  DosDateTime Now() override;
  void DelayMs(int ms) override;
  void WaitIdle(std::int32_t due_seconds) override;
  void PollKeys(std::vector<std::uint8_t>& keys, bool wait) override;
  bool TakeBreak() override;
  void ScreenChanged() override { dirty_ = local_call_dirty_ = true; }
  void Present() override;
  void Beep() override;
  Link& LinkFor(int port) override;
  bool HandOverLink(int port, int comm_type, std::int32_t handle) override;
  void CallStarted(std::int32_t baud, std::uint8_t emulation) override;
  std::string DriveRoot() override { return "/"; }
  std::string CurrentDirectory() override;
  std::string Environment(std::string_view name) override;
  FileSystem& Files() override { return files_; }
  const DosProfile& Profile() override { return profile_; }
  void Interrupted(std::uint8_t, const InterruptRegisters&, const InterruptRegisters&) override {}
  [[noreturn]] void Exit(int code) override;
  [[noreturn]] void RunTimeError(int code, std::string_view what) override;
  void SysopLog(std::string_view line) override;
  void HoldCallStartLine(std::string_view line) override;
  std::string BreakCause() override;
  // Before the program starts. A remote run: the command line names a drop
  // file, so the sysop's messages never go where the caller may read them.
  // The sysop's settings as the start read them, and which link stands
  // behind each FOSSIL port.
  void Configure(bool remote, const HostSettings& settings, const ComSettings& com) {
    remote_run_ = remote;
    settings_ = settings;
    links_.Configure(com);
    terminal_ = remote && com.For(0).kind == LinkKind::kStdio ? Terminal::kCallers : Terminal::kSysops;
    // A local run's terminal is the sysop's: a screen there even when TERM
    // cannot describe it. A remote run without a usable TERM stays headless.
    display_.SetPlainFallback(!remote);
    display_.SetType(settings.term);
    profile_.video_mode = HostVideoMode(remote, settings);
  }
  bool RemoteRun() const { return remote_run_; }
  // Stdin and stdout are a caller's line (see Terminal).
  bool StdioIsTheCallersLine() const {
    return terminal_ == Terminal::kCallers || terminal_ == Terminal::kCallersLeft || terminal_ == Terminal::kLinked;
  }
  // The door server's caller: COM1's link made already, and the drop file
  // that describes the call, held in memory at drop_path.
  void ServeCaller(ComSetting setting, std::unique_ptr<HostLink> link, std::string drop_path, std::string drop_file) {
    links_.Preset(0, std::move(setting), std::move(link));
    terminal_ = Terminal::kSysops;  // the caller is on the server's connection
    files_.Hold(std::move(drop_path), std::move(drop_file));
  }

 private:
  // Who the door's stdin and stdout belong to and what the local screen and
  // keyboard do with them: every decision about them is read from here. A
  // DOOR32.SYS handle moves them between kSysops and kCallers, or between
  // the two Left states; the release to a stdio link or to the sysop's
  // terminal is for good. The end of stdin is a state too: it only ever
  // follows the keys' claim, and a release replaces it.
  enum class Terminal {
    kSysops,       // the sysop's terminal, not used yet: the first key poll or screen claims stdin
    kSysopsKeys,   // the sysop's: local keys are read from stdin (raw when a terminal)
    kSysopsEnded,  // the sysop's, but stdin ended (closed, at its end, hung up)
    kSysopsLeft,   // the sysop's, left alone: the local screen and keys are on QUIBBET_LOCAL's terminal
    // The caller's line: COM1 is on them in a remote run (the stdio link, or a
    // DOOR32.SYS handle that is the same open file). No local screen is drawn
    // there and no local key read, the caller's Ctrl-C is a byte like any
    // other, and a local call from the drop file is played there.
    kCallers,
    kCallersLeft,  // the same, the local screen and keys on QUIBBET_LOCAL's terminal meanwhile
    kLinked,       // a caller's through a stdio link, which took them from the local screen and keyboard
  };
  // The local screen and keyboard may use stdin and stdout (the screen only
  // where both are terminals, see headless_).
  bool StdioIsTheLocalConsoles() const {
    return terminal_ == Terminal::kSysops || terminal_ == Terminal::kSysopsKeys || terminal_ == Terminal::kSysopsEnded;
  }
  bool ReadingKeys() const { return terminal_ == Terminal::kSysopsKeys; }
  enum class Woke { kNothing, kInput, kCaller, kFailed };
  // The one wait of the machine: up to timeout_ms (-1: no limit) for local
  // keys, the sysop's terminal, caller bytes or a signal, reading whatever
  // arrives into the buffers, and with caller_fd >= 0 for that descriptor
  // to become readable (kCaller). kNothing when the time ran out, kFailed
  // when poll itself failed.
  Woke WaitForInput(int timeout_ms, int caller_fd = -1, short caller_events = POLLIN);
  // A link waits for fd to become readable (a telnet caller to connect)
  // while the local screen and keyboard stay alive; false to give up.
  bool WaitForCaller(int fd);
  // The same for a connection out to become writable, for at most
  // timeout_ms: 1 when it is, 0 when the time ran out, -1 to give up.
  int WaitForConnection(int fd, int timeout_ms);
  [[noreturn]] void LinkUnusable(const std::string& why);
  void ReadKeyboard();
  // Milliseconds until a key sequence begun at the local keyboard or the
  // sysop's terminal counts as typed; -1 when none is.
  int LocalKeysDueMs() const;
  void FlushEscapeIfDue();
  bool EngageKeyboard();
  // The local screen and keyboard give stdin and stdout up for good; next
  // says who has them now.
  void ReleaseTerminal(Terminal next);
  // A local call on the caller's line: the caller's keys are local keys,
  // and a caller gone ends the call as a lost carrier would.
  void TakeLocalCallKeys();
  [[noreturn]] void EndLocalCallAsCarrierLost();
  void DrawLocalCallScreen();
  // A local screen is drawn somewhere: the controlling terminal or the sysop's.
  bool OnView() const;
  void StartDisplayIfWanted();
  // Draws the local screen where it is shown, when it changed since.
  void DrawIfDue();
  // Once a caller is connected: the sysop's terminal of QUIBBET_LOCAL.
  void StartSysopTerminalIfWanted();
  void SysopNote(const std::string& text);
  void TakeSysopDropNote();
  void CheckSignals();
  void Shutdown();
  void PrintLastScreen();
  // A remote run's last screen into the log, when asked for: before the
  // end line, which is the log's last.
  void LogLastScreen();

  ServeFileSystem files_;
  HostSettings settings_;
  // Apart from terminal_: it also decides where the sysop's messages go.
  bool remote_run_ = false;
  Terminal terminal_ = Terminal::kSysops;
  // A local call played on the caller's line (see StdioIsTheCallersLine).
  HostLink* local_call_line_ = nullptr;
  CallerScreen local_call_screen_;
  bool local_call_dirty_ = true;
  int local_call_x_ = 0, local_call_y_ = 0;  // cursor of the last draw there
  bool end_signal_logged_ = false;
  bool screen_logged_ = false;
  bool input_end_logged_ = false;
  DosProfile profile_;
  OpenLinks links_;
  TerminalScreen display_;
  SysopTerminal sysop_;
  bool sysop_tried_ = false;
  DoorClock clock_;
  bool dead_stack_released_ = false;  // see WaitIdle
  std::int64_t idle_second_ = -1;  // door-clock second of WaitIdle's last return at once
  bool display_ran_ = false;
  // The sysop's stdin or stdout is no terminal, or the screen would not
  // start there: no local screen on them, though keys may come (a pipe).
  // Apart from terminal_, as the screen's first try comes before or after
  // the keys claim stdin.
  bool headless_ = false;
  bool last_screen_left_ = false;  // the local screen left its cells in view as text
  bool dirty_ = true;  // cells were written since the last draw
  int drawn_x_ = 0, drawn_y_ = 0;  // cursor of the last draw

  termios keyboard_tio_{};
  bool keyboard_tio_saved_ = false;
  KeyDecoder decoder_;
  std::vector<std::uint8_t> keys_;      // decoded, not yet taken
  bool break_ = false;
  bool end_as_break_taken_ = false;
  bool shut_down_ = false;
};
