// The back end of the emulated PC: what differs between real Linux (host)
// and the deterministic test machine (sim). Everything else in platform/ is
// shared code written against this interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/interrupts.h"

class FileSystem;
class Link;

struct DosDateTime {
  int year = 1980, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

// Answers the emulated DOS and BIOS give. The host fills it once (plain DOS
// with nothing resident); tests set whatever they need.
struct DosProfile {
  std::uint8_t dos_major = 5, dos_minor = 0;
  std::uint8_t desqview_al = 0xFF;  // AL after 21h/2B01h: FFh = no DESQview
  std::uint8_t windows_al = 0x00;   // AL after 2Fh/1600h
  std::uint8_t share_al = 0x00;     // AL after 2Fh/1000h: FFh = SHARE loaded
  std::uint8_t shift_state = 0x00;  // AL after 16h/12h
  std::uint8_t video_mode = 3;      // AL after 10h/0Fh
};

class Machine {
 public:
  virtual ~Machine() = default;

  // Clock.
  virtual DosDateTime Now() = 0;
  virtual void DelayMs(int ms) = 0;
  // Idle until a local key or a byte from the caller may be there, or the
  // next clock second begins, so a waiting door costs nothing. due_seconds
  // says in how many clock seconds the program has something to do though
  // nothing comes (a warning, a timeout; 0: in this second): with no local
  // screen on view nothing needs the seconds in between, and the machine
  // may sleep until then.
  virtual void WaitIdle(std::int32_t due_seconds) = 0;

  // Local keyboard: move whatever has arrived into keys; block until at least
  // one key is there when wait is true.
  virtual void PollKeys(std::vector<std::uint8_t>& keys, bool wait) = 0;
  // Ctrl-Break seen since the last call (clears the flag).
  virtual bool TakeBreak() = 0;

  // Local screen.
  virtual void ScreenChanged() = 0;  // cells were written
  virtual void Present() = 0;        // make the screen current now
  virtual void Beep() = 0;

  // The caller's link on FOSSIL port n (0 = COM1); never null.
  virtual Link& LinkFor(int port) = 0;
  // The BBS passed the caller of port n down as a descriptor (comm_type 1
  // a serial line, 2 a telnet socket), to be used when the port opens.
  // False when the machine keeps the link it has (the sysop chose one).
  virtual bool HandOverLink(int port, int comm_type, std::int32_t handle) = 0;
  // A call has started: at baud 0 a local one, nothing sent to any port;
  // emulation is the caller's terminal (0 ASCII, 1 ANSI, 2 AVATAR).
  virtual void CallStarted(std::int32_t /*baud*/, std::uint8_t /*emulation*/) {}

  // Directory that a drive letter's root stands for, and the current one.
  virtual std::string DriveRoot() = 0;
  virtual std::string CurrentDirectory() = 0;
  // A variable of the door's environment (QUIBBET_QUESTIONS), empty when unset.
  virtual std::string Environment(std::string_view /*name*/) { return {}; }
  // The file system those directories are on.
  virtual FileSystem& Files() = 0;

  virtual const DosProfile& Profile() = 0;
  // Called after every interrupt; the sim keeps a record of them.
  virtual void Interrupted(std::uint8_t n, const InterruptRegisters& in, const InterruptRegisters& out) = 0;

  // Program end: the host restores the terminal and exits; the sim unwinds.
  [[noreturn]] virtual void Exit(int code) = 0;
  [[noreturn]] virtual void RunTimeError(int code, std::string_view what) = 0;

  // One line for the sysop (an event of the call, or something that went
  // wrong): never shown to the caller. Door text, in CP437 like the
  // screen's; the host writes it to its log in UTF-8.
  virtual void SysopLog(std::string_view line) = 0;
  // The call's start line as it reads before the caller's port opens: the
  // host logs it ahead of an end it writes itself before the start line
  // (a link that cannot be had).
  virtual void HoldCallStartLine(std::string_view /*line*/) {}
  // What a Ctrl-Break end is put down to in the log: the local keyboard,
  // unless the host turned a signal into the Ctrl-Break.
  virtual std::string BreakCause() { return "Ctrl-Break at the local keyboard"; }
};

// The machine in use. Set by the back end before the program starts.
Machine& CurrentMachine();
void SetMachine(Machine* machine);
