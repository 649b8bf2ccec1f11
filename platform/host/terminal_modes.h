// Terminal modes of the real machine: raw input and output for keys and
// links, and the state each terminal had before, which must never be left
// behind. Signal handlers put it back through EmergencyRestore.
#pragma once

#include <cstddef>

#include <termios.h>

// Terminal state to put back if the program dies without its orderly exit.
// Slots are fixed so a signal handler can walk them without locks; they are
// put back in this order (the local screen's output modes before the
// keyboard's state of what is mostly the same terminal).
// kBorrowedSlot: the descriptor flags and TCP_NODELAY of a caller's line
// the door shares with the BBS.
enum RestoreSlot { kScreenSlot, kKeyboardSlot, kLinkInSlot, kLinkOutSlot, kSysopSlot, kBorrowedSlot, kRestoreSlots };
void RememberTermios(RestoreSlot slot, int fd, const termios& original);
void RememberFileFlags(RestoreSlot slot, int fd, int original_flags);
// A TCP socket's TCP_NODELAY as it was (0 or 1).
void RememberNoDelay(RestoreSlot slot, int fd, int original);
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
