// Signals of the real machine. Handlers only set flags and wake the poll
// loop through a pipe; the program acts on the flags at its next wait. On a
// crash, or when an asked-for end does not come in time, the handler itself
// puts the terminal back (terminal_modes.h).
#pragma once

// SIGINT -> Ctrl-Break, SIGHUP -> hang-up, SIGTERM, SIGXCPU and SIGPWR ->
// orderly end (when it does not come within a grace period, the log gets
// its end line from the handler and the signal ends the program), SIGWINCH -> the terminal was resized, SIGPIPE and
// SIGXFSZ ignored (the write fails instead); crash signals and every other signal whose default action ends the program
// (SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, real-time signals, ...) restore the terminal and then take their default action.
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
// That signal for the log, e.g. "termination signal (SIGTERM)"; empty when
// none came.
const char* EndSignalText();
inline bool EndSignalled() { return HangupSignalled() || TerminateSignalled(); }

// Readable after any handled signal; include it in every poll so a signal
// always ends the wait, even one that lands just before poll() starts.
int SignalWakeFd();
void DrainSignalWake();
