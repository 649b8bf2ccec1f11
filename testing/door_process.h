// The real door run as the world runs it, for host tests: one launcher for
// every way a BBS or a sysop starts it (a pty that becomes its controlling
// terminal, pipes, a socket pair, its own telnet port, a line handed down
// by descriptor), always with a clean environment, and killed with its
// process group and reaped on every way out of a test. Every wait has a
// generous bound; nothing here measures how long anything took.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <gtest/gtest.h>

#include "testing/loopback.h"
#include "testing/wire_text.h"

namespace door_testing {

// A figure of /proc/<pid>/<file> ("Anonymous" of smaps_rollup, in kB);
// -1 when the process or the line is not there.
long ProcFigure(pid_t pid, const std::string& file, const std::string& field);
// One of /proc/<pid>/status ("VmHWM", "VmRSS" in kB,
// "voluntary_ctxt_switches").
long ProcStatus(pid_t pid, const std::string& field);

// A terminal given back as the door found it: the same local, input and
// output modes, and cooked (echo, line editing) as a shell wants it.
void ExpectSameModes(const termios& before, const termios& after, const std::string& what = "the terminal");

struct Outcome {
  bool exited = false;  // false: killed by a signal, or did not end in time
  int code = -1;
  int signal = 0;
};
Outcome Decode(int status);

// A scratch node directory: a DOOR.SYS for COM1 at 38400 with an hour left
// (or the seconds given) in ANSI for "Jane Caller", and fifty questions
// (question 1 may be given).
class Node {
 public:
  explicit Node(const std::string& first_question = "Have you ever tested question 1?", int seconds_left = 3600);
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  const std::string& Dir() const { return dir_; }
  std::string DropFileArg() const { return "/D" + dir_ + "/" + drop_name_; }
  // Writes a file of the node directory.
  void Write(const std::string& name, const std::string& content) const;
  // Another drop file for the command line to name (DOOR32.SYS).
  void UseDropFile(const std::string& name, const std::string& content);
  // The door's log file in the node directory, its setting, and its text.
  std::string LogPath() const { return dir_ + "/door.log"; }
  std::string LogSetting() const { return "QUIBBET_LOG=" + LogPath(); }
  std::string Log() const;
  // Waits up to kWaitSeconds for text to be in the log.
  bool WaitLog(const std::string& text) const;

 private:
  std::string dir_;
  std::string drop_name_ = "DOOR.SYS";
};

// What stands for the caller on the door's stdin, stdout and stderr.
enum class Stdio {
  kPipes,       // a pipe each for stdin, stdout and stderr
  kPty,         // a pty, the door's controlling terminal, on all three
  kSocketPair,  // one end of a socket pair on stdin and stdout, stderr a pipe
  kHeadless,    // stdin /dev/null, stdout and stderr one pipe: the caller comes another way
  kDevNull,     // /dev/null on all three
};

// How the door listens for a telnet caller on a port DoorProcess hands it.
enum class Telnet {
  kNo,
  kCaller,     // once the door listens, the test connects as its caller
  kListening,  // the test connects when it likes, to Port()
};

// What only a pty run has.
struct PtyOnly {
  // stderr on a pipe of its own, as a BBS may have it.
  bool errors_apart = false;
};

// What only a run on pipes has.
struct PipesOnly {
  // The caller's side of stdout is full before the door starts, and the
  // test never reads it.
  bool stuck_caller = false;
};

// What every run may have, whatever stands for the caller on its stdio.
struct DoorOptions {
  // The node directory, the door's current directory.
  std::string dir{};
  // The command line after the program's name.
  std::vector<std::string> args{};
  // Over the clean environment: an entry replaces the clean one of its name
  // ("TERM=dumb"); a name alone ("TERM") leaves that variable out.
  std::vector<std::string> env{};
  Telnet telnet = Telnet::kNo;
  // QUIBBET_COM1 for the telnet port, the port number after it.
  std::string telnet_setting = "telnet:127.0.0.1:";
  // The port to try first, else any free one (a test of a port taken).
  int telnet_first_port = 0;
  // The door starts with its stderr closed.
  bool no_stderr = false;
  // Descriptors (0, 1, 2 too) closed when the door starts.
  std::vector<int> closed{};
  // Resource limits the door starts with (resource, soft and hard value).
  std::vector<std::pair<int, rlim_t>> limits{};
  // Descriptors of the test the door gets, as the numbers given: {fd, as}.
  // The test's own copy is closed once the door has it unless keep_handed.
  std::vector<std::pair<int, int>> handed{};
  bool keep_handed = false;
  // A second pty for the sysop's terminal; LocalPath() names it.
  bool local_screen = false;
  // The size of the ptys.
  unsigned short rows = 30, cols = 100;
  // A program the door runs under (strace and its options); the door's
  // path and command line follow.
  std::vector<std::string> wrapper{};
  // Another program than the door (a telnet client), found on PATH; args
  // are its command line.
  std::string program{};
  // The telnet data of what the caller gets is what tests look for.
  bool telnet_wire = false;
};

// One run of the door, started by the starter named for what stands for
// the caller on its stdio; the destructor kills its process group and
// reaps it if it is still there.
class DoorProcess {
 public:
  static DoorProcess OnPipes(DoorOptions options, PipesOnly pipes = {});
  static DoorProcess OnPty(DoorOptions options, PtyOnly pty = {});
  static DoorProcess OnSocketPair(DoorOptions options);
  static DoorProcess Headless(DoorOptions options);
  static DoorProcess OnDevNull(DoorOptions options);
  // For a table of cases that names the kind; pty counts on a pty only.
  static DoorProcess On(Stdio stdio, DoorOptions options, PtyOnly pty = {});
  // The same, on the heap: many runs at once.
  static std::unique_ptr<DoorProcess> New(Stdio stdio, DoorOptions options);

  ~DoorProcess();
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;

  // Options may still change until Start.
  DoorOptions& Options() { return options_; }
  void Start();

  // What the caller's terminal shows so far (telnet commands left out for
  // a telnet caller).
  std::string Shown() const;
  // Reads on until text shows anywhere; up to kWaitSeconds.
  bool WaitFor(const std::string& text);
  // Reads on until text shows after what the last WaitForNext (or step
  // below) found.
  bool WaitForNext(const std::string& text, int wait_seconds = kWaitSeconds);

  // Steps of a call, each waiting for the next screen as WaitForNext does;
  // a failure says what the caller was shown.
  // Plays on to text.
  ::testing::AssertionResult PlayTo(const std::string& text, int wait_seconds = kWaitSeconds);
  // To the age warning's prompt.
  ::testing::AssertionResult ToAgeWarning();
  // Answers the age warning with key (Y: on to the instructions question).
  ::testing::AssertionResult AgreeToAgeWarning(const std::string& key = "y");
  // Answers the instructions question with key (N: on to question 1).
  ::testing::AssertionResult SkipInstructions(const std::string& key = "n");
  // From the exit screen: waits for its "Press any key", sends key, and
  // waits for the door to end. A missing exit screen is a failure and an
  // outcome of a door that did not end.
  Outcome LeaveFromExitScreen(const std::string& key = "x");
  // N at the age warning, then out from the exit screen.
  Outcome DeclineAndLeave();
  bool WaitErrors(const std::string& text);
  bool WaitLocal(const std::string& text);
  // Reads what is there now on every side, waiting up to wait_ms for the
  // first bytes.
  // true when anything came.
  bool Pump(int wait_ms);

  void Send(const std::string& bytes);
  void SendLocal(const std::string& bytes);
  // The caller goes: its side of the line closes (both ways).
  void HangUp();
  // The caller no longer reads (stdout's reading end closes).
  void StopReading();
  // The sysop's terminal hangs up / fills up with nobody reading it.
  void HangUpLocal();
  void StopReadingLocal();
  // The test's end of the caller's line, when it did not come from here.
  void AdoptCaller(int fd);
  void Signal(int sig);

  // Sends what next makes for as long as the door takes it, up to total
  // bytes or budget_ms, reading what the door sends meanwhile and its
  // peak memory (VmHWM) now and then; stops when the door hangs up.
  // Returns the bytes sent.
  std::size_t Flood(std::size_t total, int budget_ms, const std::function<std::string()>& next);
  // The highest VmHWM read while flooding, in kB.
  long PeakKib() const { return peak_kib_; }

  // Waits up to kWaitSeconds for the door to end, reading all it writes.
  Outcome Finish();
  // Whether the door is still running ms from now, reading meanwhile.
  bool StillRunningAfter(int ms);
  // Waits up to kWaitSeconds until the door sleeps in a poll(); with
  // one_fd, a poll on a single descriptor (a write waiting for room).
  bool WaitUntilAsleep(bool one_fd = false);

  pid_t Pid() const { return pid_; }
  int Port() const { return port_; }
  int Caller() const { return from_door_; }
  // The pty's slave side (kept open by the test), and the sysop's.
  int Slave() const { return slave_; }
  std::string LocalPath() const { return local_path_; }
  std::string CallerPath() const;
  const std::string& Output() const { return output_; }
  const std::string& Errors() const { return errors_; }
  const std::string& Local() const { return local_; }
  // Terminal modes of the caller's and the sysop's ptys before the door
  // started, and now.
  termios Before() const { return before_; }
  termios Now() const;
  termios LocalBefore() const { return local_before_; }
  termios LocalNow() const;

 protected:
  // Starts the door unless start_later (a subclass that sets more up
  // first, then calls Start). pty and pipes count on those kinds only.
  DoorProcess(Stdio stdio, DoorOptions options, bool start_later, PtyOnly pty = {}, PipesOnly pipes = {});

 private:
  void Prepare();
  bool Launch();
  [[noreturn]] void InChild(const std::vector<std::pair<int, int>>& fds);
  void KillAndReap();
  bool Reaped(int wait_flags);
  enum class Side { kCaller, kErrors, kLocal };
  bool WaitOn(Side side, const std::string& text, std::size_t from, int wait_seconds = kWaitSeconds);
  void CloseCaller();

  Stdio stdio_;
  DoorOptions options_;
  PtyOnly pty_;
  PipesOnly pipes_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  int port_ = 0;
  int to_door_ = -1, from_door_ = -1, errors_fd_ = -1;
  int slave_ = -1, local_master_ = -1, local_slave_ = -1;
  // The door's ends of stdin, stdout and stderr, until it has them.
  int child_in_ = -1, child_out_ = -1, child_err_ = -1;
  bool read_local_ = true;
  std::string local_path_;
  termios before_{}, local_before_{};
  std::string output_, errors_, local_;
  std::size_t seen_ = 0;
  long peak_kib_ = -1;
};

}  // namespace door_testing
