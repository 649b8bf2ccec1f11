// The deterministic test machine: a virtual clock that only moves when the
// program waits, scripted local keys and caller bytes, carrier changes at
// chosen times, captured output and a record of every interrupt.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/calendar.h"
#include "platform/link.h"
#include "platform/machine.h"
#include "platform/sim/sim_files.h"

// Thrown by Exit and RunTimeError, so a test can drive a program to its end.
struct SimExit {
  int code = 0;
  bool runtime_error = false;
  std::string what;
};

// Thrown when a program waits for something no script will ever bring.
struct SimStuck : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class SimLink : public Link {
 public:
  bool Open() override;
  void Close() override;
  void Send(std::uint8_t byte) override;
  void Drain() override;
  bool DataWaiting() override;
  bool Carrier() override;
  std::uint8_t Receive() override;
  std::string Identification() const override { return identification; }

  // What the test sets.
  bool open_succeeds = true;
  bool carrier = true;
  std::string identification = "Sim FOSSIL link";
  std::string incoming;  // bytes from the caller, not yet received
  // What the test reads.
  std::string sent;  // every byte sent to the caller
  int opens = 0, closes = 0, drains = 0;
};

struct InterruptRecord {
  std::uint8_t n;
  InterruptRegisters in, out;
  std::int64_t at_ms;
};

class SimMachine : public Machine {
 public:
  SimMachine();

  // Script. Times are virtual milliseconds since start-up; an event is due
  // once the clock reaches its time.
  void LocalKeys(const std::string& keys, std::int64_t at_ms = 0);
  void ExtendedKey(std::uint8_t scan_code, std::int64_t at_ms = 0);
  void RemoteBytes(const std::string& bytes, std::int64_t at_ms = 0, int port = 0);
  void CarrierAt(bool up, std::int64_t at_ms, int port = 0);
  void BreakAt(std::int64_t at_ms);
  // The wall clock jumps to when at the given time (as a sysop setting it).
  void ClockAt(const DosDateTime& when, std::int64_t at_ms);
  void SetStartTime(const DosDateTime& when);
  // Lets the clock run forward (as if the program were busy elsewhere).
  void Advance(std::int64_t ms);

  SimLink& Port(int port = 0);
  std::int64_t ElapsedMs() const { return now_ms_; }
  const std::vector<InterruptRecord>& Interrupts() const { return interrupts_; }
  void ClearInterrupts() { interrupts_.clear(); }
  int Beeps() const { return beeps_; }
  DosProfile profile;
  std::string root;  // directory standing for C:\ and the current directory
  // The files below root: the host's, unless UseMemoryFiles gives the
  // machine an in-memory file system (root an empty directory in it).
  // Errors can be injected either way.
  SimFiles files;
  MemoryFileSystem& UseMemoryFiles();
  std::string runtime_error_text;
  // No local screen on view: an idle wait sleeps until the program is next
  // due (WaitIdle's due_seconds) rather than to the next second, as the
  // host does for a remote call that nobody watches. Off by default: the
  // status bar's figures then move every second, as on a watched screen.
  bool nobody_watching = false;
  // Idle waits that returned, for counting wake-ups.
  int idle_waits = 0;
  // Virtual time after which a waiting program counts as a runaway.
  std::int64_t limit_ms = 7LL * 24 * 3600 * 1000;

  // Machine.
  DosDateTime Now() override;
  void DelayMs(int ms) override;
  void WaitIdle(std::int32_t due_seconds) override;
  void PollKeys(std::vector<std::uint8_t>& keys, bool wait) override;
  bool TakeBreak() override;
  void ScreenChanged() override {}
  void Present() override {}
  void Beep() override { ++beeps_; }
  Link& LinkFor(int port) override { return Port(port); }
  bool HandOverLink(int port, int comm_type, std::int32_t handle) override {
    hand_overs.push_back({port, comm_type, handle});
    return true;
  }
  std::string DriveRoot() override { return root; }
  std::string CurrentDirectory() override { return root; }
  std::string Environment(std::string_view name) override {
    auto it = environment.find(std::string(name));
    return it == environment.end() ? std::string() : it->second;
  }
  std::map<std::string, std::string> environment;  // the door's environment variables
  FileSystem& Files() override { return files; }
  const DosProfile& Profile() override { return profile; }
  void Interrupted(std::uint8_t n, const InterruptRegisters& in, const InterruptRegisters& out) override;
  [[noreturn]] void Exit(int code) override;
  [[noreturn]] void RunTimeError(int code, std::string_view what) override;
  void SysopLog(std::string_view line) override { log_lines.emplace_back(line); }
  std::vector<std::string> log_lines;  // what the sysop's log received, in CP437
  struct HandOver {
    int port, comm_type;
    std::int32_t handle;
  };
  std::vector<HandOver> hand_overs;  // descriptors the program passed on

 private:
  struct Event {
    std::int64_t at_ms;
    int kind;  // see sim_machine.cpp
    std::string bytes;
    int port = 0;
    bool up = false;
    DosDateTime when;
  };
  void Add(Event e);
  void ApplyDue();
  void AdvanceTo(std::int64_t ms);
  std::int64_t NextEventMs() const;

  std::int64_t now_ms_ = 0;
  std::int64_t idle_second_ = -1;   // virtual second of the last wait that returned at once
  std::int64_t epoch_seconds_ = 0;  // wall clock at now_ms_ == 0, seconds since 1970
  std::vector<Event> events_;       // kept in time order
  std::string local_keys_;
  bool break_ = false;
  int beeps_ = 0;
  std::map<int, std::unique_ptr<SimLink>> links_;
  std::vector<InterruptRecord> interrupts_;
};

