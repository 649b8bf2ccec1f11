#include "platform/host/signals.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <initializer_list>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

#include "platform/host/door_log.h"
#include "platform/host/terminal_modes.h"

namespace {

volatile sig_atomic_t interrupt_seen = 0;
volatile sig_atomic_t resize_seen = 0;
volatile sig_atomic_t hangup_seen = 0;
volatile sig_atomic_t terminate_seen = 0;
volatile sig_atomic_t end_signal = 0;  // the first that asked for the end
int wake_pipe[2] = {-1, -1};

// How long an asked-for end may take before the handler ends the program
// itself.
constexpr unsigned kEndGraceSeconds = 2;

void Wake() {
  if (wake_pipe[1] < 0) return;
  int saved = errno;
  char b = 0;
  (void)!write(wake_pipe[1], &b, 1);  // a full pipe already wakes the poll
  errno = saved;
}

void OnInterrupt(int) {
  interrupt_seen = 1;
  Wake();
}

void OnResize(int) {
  resize_seen = 1;
  Wake();
}

// Ends the program by sig's default action, as if it had never been
// handled. Async-signal-safe.
[[noreturn]] void DieOf(int sig) {
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  raise(sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);  // inside its own handler it waits until now
  _exit(128 + sig);
}

// Signals that ask the program to end in good order, as SIGTERM does: a
// power failure, and a CPU limit reached (its hard limit kills soon after).
constexpr int kEndRequestSignals[] = {SIGHUP, SIGTERM, SIGXCPU, SIGPWR};

void OnEndRequest(int sig) {
  // The grace period runs from the first request; more do not extend it.
  if (!hangup_seen && !terminate_seen) {
    end_signal = sig;
    alarm(kEndGraceSeconds);
  }
  if (sig == SIGHUP) {
    hangup_seen = 1;
  } else {
    terminate_seen = 1;
  }
  Wake();
}

struct SignalText {
  int sig;
  const char* text;         // as the log names it
  const char* overdue_end;  // the end line when the orderly end does not come
};
constexpr SignalText kEndSignalTexts[] = {
    {SIGHUP, "hang-up signal (SIGHUP)",
     "end: hang-up signal (SIGHUP), no orderly end within 2 s: the door dies of the signal"},
    {SIGTERM, "termination signal (SIGTERM)",
     "end: termination signal (SIGTERM), no orderly end within 2 s: the door dies of the signal"},
    {SIGXCPU, "CPU time limit signal (SIGXCPU)",
     "end: CPU time limit signal (SIGXCPU), no orderly end within 2 s: the door dies of the signal"},
    {SIGPWR, "power failure signal (SIGPWR)",
     "end: power failure signal (SIGPWR), no orderly end within 2 s: the door dies of the signal"},
};
static_assert(kEndGraceSeconds == 2, "the overdue end lines name the grace period");

const SignalText* TextOf(int sig) {
  for (const SignalText& t : kEndSignalTexts)
    if (t.sig == sig) return &t;
  return nullptr;
}

// The orderly end did not come in time (a name look-up that hangs, say):
// leave the terminal usable, write the end line, and die of the signal
// that asked for the end. A SIGALRM from anyone else, with no end asked
// for, ends the program as its default would.
void OnEndOverdue(int) {
  EmergencyRestore();
  if (const SignalText* t = TextOf(end_signal)) {
    const int saved = errno;
    WriteDoorLogWithoutMemory(t->overdue_end);
    errno = saved;
  }
  DieOf(end_signal != 0 ? static_cast<int>(end_signal) : SIGALRM);
}

// Signals the program gives no meaning to whose default action ends it:
// the terminal comes back first, then each ends it as its default would
// (SIGQUIT with its core dump, the rest as the sysop's kill expects).
constexpr int kFatalSignals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGTRAP, SIGSYS, SIGVTALRM, SIGPROF, SIGIO, SIGSTKFLT};

void OnFatal(int sig) {
  EmergencyRestore();
  DieOf(sig);
}

constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
struct sigaction crash_before[std::size(kCrashSignals)];

void OnCrash(int sig, siginfo_t* info, void*) {
  EmergencyRestore();
  // Whoever had the signal before (the default action, or a sanitizer that
  // reports the fault) gets it now.
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i)
    if (kCrashSignals[i] == sig) sigaction(sig, &crash_before[i], nullptr);
  // A fault happens again when the handler returns, now to its old owner;
  // a signal that was sent is sent again.
  if (info == nullptr || info->si_code <= 0) raise(sig);
}

void Install(int sig, void (*handler)(int), int flags = 0) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;  // no SA_RESTART: a signal must end a poll()
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
  if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
  Install(SIGINT, OnInterrupt);
  Install(SIGWINCH, OnResize);
  for (int sig : kEndRequestSignals) Install(sig, OnEndRequest);
  Install(SIGALRM, OnEndOverdue);
  for (int sig : kFatalSignals) Install(sig, OnFatal);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) Install(sig, OnFatal);
  signal(SIGPIPE, SIG_IGN);
  // A write past a file-size limit fails (EFBIG) and is handled as any
  // failed write, instead of killing the program with the terminal raw.
  signal(SIGXFSZ, SIG_IGN);
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
    struct sigaction sa {};
    sa.sa_sigaction = OnCrash;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(kCrashSignals[i], &sa, &crash_before[i]);
  }
}

bool TakeInterruptSignal() {
  bool seen = interrupt_seen != 0;
  interrupt_seen = 0;
  return seen;
}

bool TakeResizeSignal() {
  bool seen = resize_seen != 0;
  resize_seen = 0;
  return seen;
}

bool HangupSignalled() { return hangup_seen != 0; }
bool TerminateSignalled() { return terminate_seen != 0; }
int EndSignal() { return end_signal; }

const char* EndSignalText() {
  const SignalText* t = TextOf(end_signal);
  return t != nullptr ? t->text : "";
}

int SignalWakeFd() { return wake_pipe[0]; }

void DrainSignalWake() {
  if (wake_pipe[0] < 0) return;
  char buf[64];
  while (read(wake_pipe[0], buf, sizeof buf) > 0) {
  }
}
