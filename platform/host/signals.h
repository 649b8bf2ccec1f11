// Signals of the real machine and the terminal state they must never leave
// behind. Handlers only set flags and wake the poll loop through a pipe; the
// program acts on the flags at its next wait. On a crash, or when an asked-for
// end does not come in time, the handler itself puts the terminal back.
#pragma once

#include <cstddef>

#include <termios.h>

// SIGINT -> Ctrl-Break, SIGHUP -> hang-up, SIGTERM, SIGXCPU and SIGPWR ->
// orderly end, SIGWINCH -> the terminal was resized, SIGPIPE and SIGXFSZ
// ignored (the write fails instead); crash signals and every other signal
// whose default action ends the program (SIGQUIT, SIGUSR1, SIGUSR2,
// SIGALRM, real-time signals, ...) restore the terminal and then take
// their default action.
void InstallSignalHandlers();

// Each returns whether its signal came since the last call, and clears it.
bool TakeInterruptSignal();
bool TakeResizeSignal();
// Sticky: once a hang-up or termination is asked for, the run is ending.
bool HangupSignalled();
bool TerminateSignalled();
// The signal that first asked for the end (SIGHUP, SIGTERM, SIGXCPU,
// SIGPWR); 0 when none did.
int EndSignal();
inline bool EndSignalled() { return HangupSignalled() || TerminateSignalled(); }

// Readable after any handled signal; include it in every poll so a signal
// always ends the wait, even one that lands just before poll() starts.
int SignalWakeFd();
void DrainSignalWake();

// Terminal state to put back if the program dies without its orderly exit.
// Slots are fixed so a signal handler can walk them without locks.
enum RestoreSlot { kKeyboardSlot, kLinkInSlot, kLinkOutSlot, kSysopSlot, kRestoreSlots };
void RememberTermios(RestoreSlot slot, int fd, const termios& original);
void RememberFileFlags(RestoreSlot slot, int fd, int original_flags);
void ForgetRestore(RestoreSlot slot);
// Bytes that take the terminal out of full-screen mode, written to fd when
// the program dies while drawing (empty to stop).
void RememberScreenReset(int fd, const char* bytes, std::size_t length);
// Puts back all of the above. Async-signal-safe.
void EmergencyRestore();

// Raw input for keys: no echo, no line editing, no signal keys (Ctrl-C is
// just byte 3), no CR/NL translation. With output too, no output processing
// either (the caller's link must pass bytes untouched). Saves the old state.
bool MakeRaw(int fd, termios& original, bool output_too);
