#include "platform/sim/sim_machine.h"

#include <algorithm>

namespace {
enum Kind { kLocal, kRemote, kCarrier, kBreak, kClock };
}

bool SimLink::Open() {
  ++opens;
  return open_succeeds;
}
void SimLink::Close() { ++closes; }
void SimLink::Send(std::uint8_t byte) { sent += static_cast<char>(byte); }
void SimLink::Drain() { ++drains; }
bool SimLink::DataWaiting() { return !incoming.empty(); }
bool SimLink::Carrier() { return carrier; }
std::uint8_t SimLink::Receive() {
  if (incoming.empty()) return 0;
  auto c = static_cast<std::uint8_t>(incoming.front());
  incoming.erase(0, 1);
  return c;
}

SimMachine::SimMachine() { SetStartTime(DosDateTime{2026, 3, 2, 12, 0, 0, 0}); }

MemoryFileSystem& SimMachine::UseMemoryFiles() {
  files.memory = std::make_shared<MemoryFileSystem>();
  files.memory->MakeDirectory(root);
  return *files.memory;
}

void SimMachine::SetStartTime(const DosDateTime& when) {
  epoch_seconds_ = DaysFromCivil(when.year, when.month, when.day) * 86400 + when.hour * 3600 + when.minute * 60 +
                   when.second - now_ms_ / 1000;
}

void SimMachine::Add(Event e) {
  auto at = std::upper_bound(events_.begin(), events_.end(), e.at_ms,
                             [](std::int64_t t, const Event& x) { return t < x.at_ms; });
  events_.insert(at, std::move(e));
  ApplyDue();
}

void SimMachine::LocalKeys(const std::string& keys, std::int64_t at_ms) { Add({at_ms, kLocal, keys, 0, false, {}}); }
void SimMachine::ExtendedKey(std::uint8_t scan, std::int64_t at_ms) {
  Add({at_ms, kLocal, std::string{'\0', static_cast<char>(scan)}, 0, false, {}});
}
void SimMachine::RemoteBytes(const std::string& bytes, std::int64_t at_ms, int port) {
  Add({at_ms, kRemote, bytes, port, false, {}});
}
void SimMachine::CarrierAt(bool up, std::int64_t at_ms, int port) {
  Event e{at_ms, kCarrier, {}, port, false, {}};
  e.up = up;
  Add(e);
}
void SimMachine::BreakAt(std::int64_t at_ms) { Add({at_ms, kBreak, {}, 0, false, {}}); }
void SimMachine::ClockAt(const DosDateTime& when, std::int64_t at_ms) {
  Event e{at_ms, kClock, {}, 0, false, {}};
  e.when = when;
  Add(e);
}

SimLink& SimMachine::Port(int port) {
  auto& link = links_[port];
  if (!link) link = std::make_unique<SimLink>();
  return *link;
}

void SimMachine::ApplyDue() {
  while (!events_.empty() && events_.front().at_ms <= now_ms_) {
    Event e = events_.front();
    events_.erase(events_.begin());
    switch (e.kind) {
      case kLocal:
        local_keys_ += e.bytes;
        break;
      case kRemote:
        Port(e.port).incoming += e.bytes;
        break;
      case kCarrier:
        Port(e.port).carrier = e.up;
        break;
      case kBreak:
        break_ = true;
        break;
      case kClock:
        SetStartTime(e.when);
        break;
      default:
        break;
    }
  }
}

std::int64_t SimMachine::NextEventMs() const { return events_.empty() ? -1 : events_.front().at_ms; }

void SimMachine::AdvanceTo(std::int64_t ms) {
  if (ms > now_ms_) now_ms_ = ms;
  if (now_ms_ > limit_ms) throw SimStuck("virtual clock ran past its limit: the program never ended");
  ApplyDue();
}

void SimMachine::Advance(std::int64_t ms) { AdvanceTo(now_ms_ + ms); }

DosDateTime SimMachine::Now() {
  std::int64_t whole = now_ms_ / 1000;
  DosDateTime t = CivilFromSeconds(epoch_seconds_ + whole);
  t.hundredths = static_cast<int>(now_ms_ % 1000 / 10);
  return t;
}

void SimMachine::DelayMs(int ms) { Advance(ms); }

void SimMachine::WaitIdle(std::int32_t due_seconds) {
  ++idle_waits;
  std::int64_t next_second = (now_ms_ / 1000 + 1) * 1000;
  if (nobody_watching) {
    // As the host: what is due in this second gets one pass at once;
    // otherwise sleep to the start of the second it is due in.
    const std::int64_t second = now_ms_ / 1000;
    if (due_seconds <= 0 && second != idle_second_) {
      idle_second_ = second;
      return;
    }
    next_second = (second + std::max<std::int32_t>(due_seconds, 1)) * 1000;
  }
  std::int64_t next_event = NextEventMs();
  AdvanceTo(next_event > now_ms_ && next_event < next_second ? next_event : next_second);
}

void SimMachine::PollKeys(std::vector<std::uint8_t>& keys, bool wait) {
  ApplyDue();
  // Ctrl-Break wakes a waiting key read, as on a PC, so the program can end.
  while (wait && local_keys_.empty() && !break_) {
    auto next = std::find_if(events_.begin(), events_.end(),
                             [](const Event& e) { return e.kind == kLocal || e.kind == kBreak; });
    if (next == events_.end()) throw SimStuck("the program waits for a local key that no script brings");
    AdvanceTo(next->at_ms);
  }
  for (char c : local_keys_) keys.push_back(static_cast<std::uint8_t>(c));
  local_keys_.clear();
}

bool SimMachine::TakeBreak() {
  ApplyDue();
  bool b = break_;
  break_ = false;
  return b;
}

void SimMachine::Interrupted(std::uint8_t n, const InterruptRegisters& in, const InterruptRegisters& out) {
  interrupts_.push_back({n, in, out, now_ms_});
}

void SimMachine::Exit(int code) { throw SimExit{code, false, {}}; }

void SimMachine::RunTimeError(int code, std::string_view what) {
  runtime_error_text = std::string(what);
  throw SimExit{code, true, std::string(what)};
}
