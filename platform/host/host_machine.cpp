#include "platform/host/host_machine.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <langinfo.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/host/cp437.h"
#include "platform/host/door_log.h"
#include "platform/host/signals.h"
#include "platform/host/terminal_modes.h"
#include "platform/host/wait.h"
#include "platform/memory.h"

namespace {

constexpr std::size_t kKeyBufferLimit = 256;  // beyond this, keys wait in the terminal
constexpr int kExitFlushMs = 5000;

// The machine's links, for the log's check that it is not written to the
// caller's line (the log may be written before and after the machine).
const OpenLinks* guarded_links = nullptr;

bool Utf8Terminal() {
  const char* codeset = nl_langinfo(CODESET);
  return isatty(STDIN_FILENO) && codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

// Whether fd is the same open file as stdin, stdout or stderr: the same
// socket, or the same terminal or pipe.
bool SameOpenFileAsStdio(int fd) {
  struct stat handed {};
  if (fd < 0 || fstat(fd, &handed) != 0) return false;
  for (int std_fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st {};
    if (fstat(std_fd, &st) == 0 && st.st_dev == handed.st_dev && st.st_ino == handed.st_ino) return true;
  }
  return false;
}

// The stack pages below the running frames that the start-up touched (the
// log writer's and the drop-file readers' buffers) hold nothing any more:
// given back before the first long sleep, so each of many idle nodes keeps
// only the stack it uses. A few pages below stay for the frames to come.
void ReleaseDeadStack() {
  constexpr std::uintptr_t kKeepBytes = 4096;
  constexpr std::uintptr_t kReleaseBytes = 256 * 1024;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  volatile char here = 0;
  const std::uintptr_t below = (reinterpret_cast<std::uintptr_t>(&here) - kKeepBytes) & ~(page - 1);
  // Below the stack's lowest page nothing is mapped: that part fails
  // harmlessly (ENOMEM), the rest is released.
  madvise(reinterpret_cast<void*>(below - kReleaseBytes), kReleaseBytes, MADV_DONTNEED);
}

}  // namespace

HostMachine::HostMachine() : decoder_(Utf8Terminal()) {
  // The video mode comes with Configure, which tells whose terminal it is.
  links_.before_stdio_open = [this] { ReleaseTerminal(Terminal::kLinked); };
  links_.wait_readable = [this](int fd) { return WaitForCaller(fd); };
  links_.wait_writable = [this](int fd, int timeout_ms) { return WaitForConnection(fd, timeout_ms); };
  guarded_links = &links_;
  links_.on_unusable = [this](const std::string& why) { LinkUnusable(why); };
}

HostMachine::~HostMachine() {
  Shutdown();
  guarded_links = nullptr;
}

DosDateTime HostMachine::Now() { return clock_.Now(); }

void HostMachine::CheckSignals() {
  if (TakeInterruptSignal()) break_ = true;
  if (!end_signal_logged_ && EndSignalled()) {
    end_signal_logged_ = true;
    WriteDoorLog(std::string(EndSignalText()) + ": the run ends");
  }
  if (TakeResizeSignal()) {
    display_.Resized();
    dirty_ = true;
  }
}

HostMachine::Woke HostMachine::WaitForInput(int timeout_ms, int caller_fd, short caller_events) {
  Wait wait;
  const bool keyboard = ReadingKeys() && keys_.size() < kKeyBufferLimit;
  const std::size_t keyboard_slot = keyboard ? wait.Add(STDIN_FILENO, POLLIN) : Wait::kMaxFds;
  sysop_.AddPollFds(wait, keys_.size() < kKeyBufferLimit);
  display_.AddPollFds(wait);
  const std::size_t caller_slot = wait.Add(caller_fd, caller_events);
  links_.AddPollFds(wait);
  const int r = wait.For(timeout_ms);
  const int error = errno;
  // The links read here and nowhere else, whatever ended the wait: a
  // caller's lone ESC is judged after what came with it has been read.
  links_.AfterWait(wait);
  if (r < 0) {
    CheckSignals();
    return error == EINTR ? Woke::kInput : Woke::kFailed;
  }
  if (wait.Signalled()) CheckSignals();
  if (wait.Revents(keyboard_slot) != 0) ReadKeyboard();
  // The screens learn from a poll that found nothing too.
  if (sysop_.AfterPoll(wait, keys_, kKeyBufferLimit)) {
    if (sysop_.TakeBreak()) break_ = true;
    TakeSysopDropNote();
    DrawIfDue();  // a screen skipped while the terminal was not reading goes now
  }
  if (display_.AfterPoll(wait)) DrawIfDue();
  if (r == 0) return Woke::kNothing;
  return wait.Revents(caller_slot) != 0 ? Woke::kCaller : Woke::kInput;
}

void HostMachine::DelayMs(int ms) {
  Present();
  links_.Flush();
  const std::int64_t deadline = MonotonicMs() + ms;
  // Keys and the caller's bytes are read into their buffers meanwhile, so a
  // hang-up is seen; a hang-up or an asked-for end cuts the pause short so
  // the program can end in good time; so does a Ctrl-Break, which ends it
  // at the next output.
  while (!EndSignalled() && !links_.CallerGone() && !break_) {
    const std::int64_t left = deadline - MonotonicMs();
    if (left <= 0) break;
    WaitForInput(static_cast<int>(left));
  }
}

void HostMachine::WaitIdle(std::int32_t due_seconds) {
  // The door writes its clock figures after this wait. So, with a screen on
  // view, the first wait in a new second returns at once: that pass writes
  // the figures of this second, and the next one shows them and sleeps
  // until the next second. With none, only a second in which something is
  // due gets that pass.
  const std::int64_t second = clock_.LocalMs() / 1000;
  const bool first_in_second = second != idle_second_;
  if (first_in_second && (OnView() || due_seconds <= 0 || links_.CallerGone())) {
    idle_second_ = second;
    links_.Flush();
    return;
  }
  Present();
  links_.Flush();
  if (!keys_.empty() || links_.HasInput()) return;
  // A caller gone meanwhile (the flush met a closed line) has the carrier
  // check next; a program that goes on without them waits a second a time.
  if (links_.CallerGone()) {
    if (first_in_second) {
      idle_second_ = second;
      return;
    }
    due_seconds = 1;
  }
  // Until the door clock's next second, so the clock figures on the status
  // bar move on time; with nobody to see them, until the second the door is
  // next due in, at the latest the door clock's midnight (the date's
  // change moves the door's counters).
  std::int64_t wake_second = second + 1;
  if (!OnView()) {
    wake_second = std::min<std::int64_t>(second + std::max<std::int32_t>(due_seconds, 1), (second / 86400 + 1) * 86400);
    wake_second = std::max(wake_second, second + 1);
  }
  int timeout = static_cast<int>(std::max<std::int64_t>(0, wake_second * 1000 - clock_.LocalMs()));
  // A key sequence's wait, here or on the caller's side, ends earlier.
  for (const int due : {LocalKeysDueMs(), links_.KeysDueMs()})
    if (due >= 0) timeout = std::min(timeout, due);
  if (!OnView() && !dead_stack_released_) {
    dead_stack_released_ = true;
    ReleaseDeadStack();
  }
  WaitForInput(timeout);
  FlushEscapeIfDue();
}

bool HostMachine::OnView() const { return display_.Active() || sysop_.Active(); }

bool HostMachine::EngageKeyboard() {
  if (terminal_ == Terminal::kSysops) {
    if (fcntl(STDIN_FILENO, F_GETFL) == -1) {
      terminal_ = Terminal::kSysopsEnded;
    } else {
      if (isatty(STDIN_FILENO) && MakeRaw(STDIN_FILENO, keyboard_tio_, false)) {
        keyboard_tio_saved_ = true;
        RememberTermios(kKeyboardSlot, STDIN_FILENO, keyboard_tio_);
      }
      terminal_ = Terminal::kSysopsKeys;
    }
  }
  return ReadingKeys();
}

void HostMachine::ReadKeyboard() {
  while (ReadingKeys() && keys_.size() < kKeyBufferLimit) {
    if (ReadyNow(STDIN_FILENO, POLLIN) == 0) break;
    std::uint8_t buf[256];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      terminal_ = Terminal::kSysopsEnded;  // end of the input, or the terminal hung up
      break;
    }
    decoder_.Feed(buf, static_cast<std::size_t>(n), MonotonicMs(), keys_);
  }
  if (decoder_.TakeBreak()) break_ = true;
  sysop_.ReadKeys(keys_, kKeyBufferLimit);
  if (sysop_.TakeBreak()) break_ = true;
}

int HostMachine::LocalKeysDueMs() const {
  int soonest = -1;
  // A local call's caller types as the local keyboard.
  const int line = local_call_line_ != nullptr ? local_call_line_->KeysDueMs() : -1;
  for (const int due : {decoder_.DueMs(MonotonicMs()), sysop_.EscapeDueMs(), line})
    if (due >= 0 && (soonest < 0 || due < soonest)) soonest = due;
  return soonest;
}

void HostMachine::FlushEscapeIfDue() {
  if (!ReadingKeys()) {
    decoder_.TimedOut(keys_);
  } else {
    decoder_.TimeOutIfDue(MonotonicMs(), keys_);
  }
  sysop_.FlushEscapeIfDue(keys_);
}

void HostMachine::PollKeys(std::vector<std::uint8_t>& keys, bool wait) {
  for (;;) {
    if (wait) Present();  // again after each wake-up: a resize redraws at once
    EngageKeyboard();
    ReadKeyboard();
    TakeLocalCallKeys();
    CheckSignals();
    FlushEscapeIfDue();
    if (!keys_.empty()) {
      keys.insert(keys.end(), keys_.begin(), keys_.end());
      keys_.clear();
      return;
    }
    if (break_) return;
    // No key can come any more: a program waiting for one ends as on
    // Ctrl-Break instead of hanging.
    // A caller on a link of their own goes on when the local input ends.
    if ((terminal_ == Terminal::kSysopsEnded && !links_.EverOpened()) ||
        (wait && !ReadingKeys() && !sysop_.Active() && local_call_line_ == nullptr)) {
      if (!input_end_logged_) WriteDoorLog("no local key can come any more: the run ends as on Ctrl-Break");
      input_end_logged_ = true;
      break_ = true;
      return;
    }
    if (!wait || (EndSignalled() && !links_.EverOpened())) return;
    links_.Flush();
    WaitForInput(LocalKeysDueMs());
  }
}

bool HostMachine::TakeBreak() {
  ReadKeyboard();  // a Ctrl-C typed while the program writes counts at once
  CheckSignals();
  bool b = break_;
  break_ = false;
  // Without a caller, a hang-up of the terminal or an asked-for end stops
  // the run the way the local keyboard would.
  if (!b && EndSignalled() && !links_.EverOpened() && !end_as_break_taken_) {
    end_as_break_taken_ = true;
    b = true;
  }
  return b;
}

void HostMachine::StartDisplayIfWanted() {
  // Started by a BBS on stdio: the terminal is the caller's line from the
  // start, and the usage screen or a drop-file warning are not theirs.
  if (display_.Active() || headless_ || shut_down_ || !StdioIsTheLocalConsoles()) return;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    headless_ = true;
    return;
  }
  EngageKeyboard();
  const bool started = display_.Start(profile_.video_mode == 7);
  if (const std::string note = display_.TakeNote(); !note.empty()) ReportToSysop(remote_run_, note);
  if (!started) {
    headless_ = true;
    return;
  }
  display_ran_ = true;
  dirty_ = true;
}

void HostMachine::Present() {
  StartDisplayIfWanted();
  StartSysopTerminalIfWanted();
  CheckSignals();
  display_.Pump();
  sysop_.Pump();
  TakeSysopDropNote();
  DrawLocalCallScreen();
  DrawIfDue();
}

void HostMachine::DrawIfDue() {
  if (!display_.Active() && !sysop_.Active()) return;
  // Due when cells were written or the cursor moved; the screen's shadow
  // copy then decides which cells are sent.
  const ConsoleWindowRect w = ConsoleCurrentWindow();
  const int x = w.x1 + ConsoleWhereX() - 1, y = w.y1 + ConsoleWhereY() - 1;
  if (!dirty_ && !display_.RedrawDue() && x == drawn_x_ && y == drawn_y_) return;
  // A terminal that still has the last screen to take: due again when it
  // has taken it.
  if (display_.Active() ? !display_.Draw(ScreenMemory(), x, y) : !sysop_.Draw(ScreenMemory(), x, y)) return;
  TakeSysopDropNote();
  drawn_x_ = x;
  drawn_y_ = y;
  dirty_ = false;
}

void HostMachine::Beep() {
  display_.Beep();
  sysop_.Beep();
  if (local_call_line_ != nullptr) local_call_line_->Send(7);
}

void HostMachine::StartSysopTerminalIfWanted() {
  // A caller on a link of the door's own may still have to connect; the
  // screen stays on the terminal the door was started on until then.
  if (sysop_tried_ || shut_down_ || (!links_.EverOpened() && !StdioIsTheCallersLine())) return;
  sysop_tried_ = true;
  const std::string& path = settings_.local;
  if (path.empty()) return;
  // One screen at a time: a serial or telnet caller leaves the local
  // screen on the controlling terminal, and it comes back there at the next
  // draw when the sysop's terminal cannot be had.
  display_.Stop();
  dirty_ = true;
  // Nothing may be drawn on the caller's line, nor twice on the terminal
  // the door was started on (/dev/tty is that terminal too).
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
    bool own = st.st_rdev == makedev(5, 0);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
      struct stat sf {};
      own = own || (fstat(fd, &sf) == 0 && S_ISCHR(sf.st_mode) && sf.st_rdev == st.st_rdev);
    }
    if (own) {
      SysopNote(StdioIsTheCallersLine() ? "is the caller's own line" : "is the terminal the door runs on");
      return;
    }
  }
  std::string why;
  if (!sysop_.Open(path, settings_.SysopTerminalType(), profile_.video_mode == 7, why)) {
    SysopNote(why);
    return;
  }
  // From here on the local keyboard is the sysop's terminal too; stdin and
  // stdout keep their owner.
  const Terminal left = StdioIsTheCallersLine() ? Terminal::kCallersLeft : Terminal::kSysopsLeft;
  ReleaseTerminal(terminal_ == Terminal::kLinked ? Terminal::kLinked : left);
}

void HostMachine::TakeSysopDropNote() {
  if (const std::string note = sysop_.TakeDropNote(); !note.empty()) SysopNote(note);
}

void HostMachine::SysopNote(const std::string& text) {
  ReportToSysop(remote_run_,
                "QUIBBET_LOCAL=" + settings_.local + " " + text + "; the call goes on without the local screen there");
}

Link& HostMachine::LinkFor(int port) { return links_.For(port); }

bool HostMachine::HandOverLink(int port, int comm_type, std::int32_t handle) {
  if (comm_type != 1 && comm_type != 2) return false;
  const LinkKind kind = comm_type == 1 ? LinkKind::kSerial : LinkKind::kTelnet;
  if (links_.HandOver(port, kind, handle)) {
    // The caller is on that handle: stdin and stdout are the sysop's again,
    // unless the handle is one of them. Their owner changes only while the
    // local screen and keyboard have nothing on them.
    if (port != 0) return true;
    const bool callers = remote_run_ && SameOpenFileAsStdio(handle);
    if (terminal_ == Terminal::kSysops || terminal_ == Terminal::kCallers)
      terminal_ = callers ? Terminal::kCallers : Terminal::kSysops;
    if (terminal_ == Terminal::kSysopsLeft || terminal_ == Terminal::kCallersLeft)
      terminal_ = callers ? Terminal::kCallersLeft : Terminal::kSysopsLeft;
    return true;
  }
  // The sysop's QUIBBET_COM<n> wins over what the drop file passes down.
  // The machine's own line, with the sysop's setting as it was typed: no door text to convert.
  WriteDoorLog("DOOR32.SYS passes the caller down as handle " + std::to_string(handle) + "; QUIBBET_COM" +
               std::to_string(port + 1) + "=" + links_.SettingFor(port).text + " is used instead");
  return false;
}

void HostMachine::CallStarted(std::int32_t baud, std::uint8_t emulation) {
  local_call_screen_.SetEmulation(emulation);
  local_call_dirty_ = true;
  // A local call by the drop file, on a line the BBS handed over: nothing
  // goes to a port, so the caller is shown the window as the local screen
  // has it, and types as the local keyboard.
  if (baud != 0 || !StdioIsTheCallersLine() || local_call_line_ != nullptr || links_.EverOpened()) return;
  HostLink& line = links_.For(0);
  if (line.Open()) local_call_line_ = &line;
}

void HostMachine::DrawLocalCallScreen() {
  if (local_call_line_ == nullptr || ScreenMemory() == nullptr) return;
  const ConsoleWindowRect w = ConsoleCurrentWindow();
  const int x = w.x1 + ConsoleWhereX() - 1, y = w.y1 + ConsoleWhereY() - 1;
  if (!local_call_dirty_ && x == local_call_x_ && y == local_call_y_) return;
  std::string bytes;
  local_call_screen_.Draw(ScreenMemory(), w.y1, w.y2, x, y, bytes);
  for (const char c : bytes) local_call_line_->Send(static_cast<std::uint8_t>(c));
  local_call_dirty_ = false;
  local_call_x_ = x;
  local_call_y_ = y;
}

void HostMachine::TakeLocalCallKeys() {
  if (local_call_line_ == nullptr) return;
  HostLink& line = *local_call_line_;
  while (keys_.size() < kKeyBufferLimit && line.DataWaiting()) keys_.push_back(line.Receive());
  if (!line.HasInput() && !line.Carrier()) EndLocalCallAsCarrierLost();
}

void HostMachine::EndLocalCallAsCarrierLost() {
  SysopLog("end: carrier lost, exit code 0");
  HostMachine::Exit(0);
}

bool HostMachine::WaitForCaller(int fd) {
  for (;;) {
    Present();
    EngageKeyboard();
    if (break_ || EndSignalled()) return false;
    const Woke woke = WaitForInput(LocalKeysDueMs(), fd);
    if (woke == Woke::kCaller) return true;
    if (woke == Woke::kFailed) return false;
    CheckSignals();
    FlushEscapeIfDue();
  }
}

int HostMachine::WaitForConnection(int fd, int timeout_ms) {
  const std::int64_t deadline = MonotonicMs() + timeout_ms;
  for (;;) {
    Present();
    EngageKeyboard();
    if (break_ || EndSignalled()) return -1;
    const std::int64_t left = deadline - MonotonicMs();
    if (left <= 0) return 0;
    int timeout = static_cast<int>(left);
    if (const int due = LocalKeysDueMs(); due >= 0) timeout = std::min(timeout, due);
    const Woke woke = WaitForInput(timeout, fd, POLLOUT);
    if (woke == Woke::kCaller) return 1;
    if (woke == Woke::kFailed) return -1;
    CheckSignals();
    FlushEscapeIfDue();
  }
}

void HostMachine::LinkUnusable(const std::string& why) {
  Shutdown();
  std::fflush(nullptr);
  ReportEndToSysop(remote_run_, why, kExitComSetting);
  std::exit(kExitComSetting);
}

std::string HostMachine::Environment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value != nullptr ? value : "";
}

std::string HostMachine::CurrentDirectory() {
  char buf[4096];
  if (getcwd(buf, sizeof buf) == nullptr) return "/";
  return buf;
}

// The caller's stdio link or the sysop's terminal takes over: no local
// screen on stdout and no local key from stdin from now on.
void HostMachine::ReleaseTerminal(Terminal next) {
  display_.Stop();
  terminal_ = next;
  if (keyboard_tio_saved_) tcsetattr(STDIN_FILENO, TCSANOW, &keyboard_tio_);
  keyboard_tio_saved_ = false;
  ForgetRestore(kKeyboardSlot);
  keys_.clear();
}

void HostMachine::LogLastScreen() {
  if (!remote_run_ || screen_logged_ || !settings_.log_screen || ScreenMemory() == nullptr) return;
  screen_logged_ = true;
  const std::string text = ScreenText(ScreenMemory());
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end != start) WriteDoorLog("screen: " + text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
}

void HostMachine::PrintLastScreen() {
  if (ScreenMemory() == nullptr) return;
  // Whatever the door writes in a remote run may reach the caller (a BBS
  // may forward stderr); the last screen goes to the log when asked for.
  if (remote_run_) {
    LogLastScreen();
    return;
  }
  if (last_screen_left_) return;
  const std::string text = ScreenText(ScreenMemory());
  if (text.empty()) return;
  const int fd = display_ran_ ? STDOUT_FILENO : STDERR_FILENO;  // where the screen was: it stays in view
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

void HostMachine::Shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  alarm(0);  // the orderly end is here; no need for the overdue handler
  DrawLocalCallScreen();  // the last screen, before the line closes
  links_.CloseAll(kExitFlushMs);
  // A local run leaves its last screen in view where it was drawn.
  last_screen_left_ = !remote_run_ && display_.Active();
  display_.Stop(last_screen_left_ ? ScreenMemory() : nullptr);
  sysop_.Close(ScreenMemory());
  if (keyboard_tio_saved_) tcsetattr(STDIN_FILENO, TCSANOW, &keyboard_tio_);
  keyboard_tio_saved_ = false;
  ForgetRestore(kKeyboardSlot);
  std::fflush(stdout);
  PrintLastScreen();
}

void HostMachine::Exit(int code) {
  Shutdown();
  std::fflush(nullptr);
  std::exit(code);
}

void HostMachine::RunTimeError(int code, std::string_view what) {
  Shutdown();
  std::fflush(nullptr);
  ReportEndToSysop(remote_run_, RunTimeErrorText(code, what), code);
  std::exit(code);
}

void HostMachine::SysopLog(std::string_view line) {
  if (line.substr(0, 5) == "end: ") LogLastScreen();
  WriteDoorLog(LogTextToUtf8(line));
}

void HostMachine::HoldCallStartLine(std::string_view line) { HoldStartLine(LogTextToUtf8(line)); }

std::string HostMachine::BreakCause() {
  // A signal that asked for the end before a caller was there ended the
  // run as a Ctrl-Break would; a hang-up is a hang-up whatever else came.
  if (EndSignal() != 0) return EndSignalText();
  return Machine::BreakCause();
}

bool LogIsCallersLine(int log_fd, const struct stat& log) {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO})
    if (SameFileAsDescriptor(log_fd, log, fd)) return true;
  // /dev/tty: the terminal the door runs on, the caller's when a BBS runs it on their pty.
  if (S_ISCHR(log.st_mode) && log.st_rdev == makedev(5, 0) && (isatty(STDIN_FILENO) || isatty(STDOUT_FILENO)))
    return true;
  if (guarded_links == nullptr) return false;
  std::array<int, 16> fds{};
  const std::size_t n = guarded_links->LineFds(fds.data(), fds.size());
  for (std::size_t i = 0; i < n; ++i)
    if (SameFileAsDescriptor(log_fd, log, fds[i])) return true;
  return false;
}
