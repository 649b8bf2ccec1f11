#include "platform/console.h"

#include <vector>

#include "platform/machine.h"
#include "platform/memory.h"
#include "platform/program.h"

std::uint8_t ConsoleAttr = 7;

namespace {

// Keys waiting to be read, oldest first. Empty, it holds no memory: the
// state below is built before main, where running out of memory must not
// abort the program.
class KeyQueue {
 public:
  bool empty() const { return next_ == keys_.size(); }
  void append(const std::vector<std::uint8_t>& keys) { keys_.insert(keys_.end(), keys.begin(), keys.end()); }
  void clear() {
    keys_.clear();
    next_ = 0;
  }
  std::uint8_t pop() {
    const std::uint8_t key = keys_[next_++];
    if (empty()) clear();
    return key;
  }

 private:
  std::vector<std::uint8_t> keys_;
  std::size_t next_ = 0;
};

struct State {
  int x1 = 1, y1 = 1, x2 = kScreenColumns, y2 = kScreenRows;
  int x = 1, y = 1;  // absolute cursor
  KeyQueue keys;
  bool breaking = false;
};
State state;

void PutCell(int x, int y, std::uint8_t ch, std::uint8_t attr) {
  std::uint8_t* cell = ScreenMemory() + ((y - 1) * kScreenColumns + (x - 1)) * 2;
  cell[0] = ch;
  cell[1] = attr;
}

void ScrollUp() {
  std::uint8_t* screen = ScreenMemory();
  for (int y = state.y1; y < state.y2; ++y) {
    for (int x = state.x1; x <= state.x2; ++x) {
      std::uint8_t* to = screen + ((y - 1) * kScreenColumns + (x - 1)) * 2;
      const std::uint8_t* from = to + kScreenColumns * 2;
      to[0] = from[0];
      to[1] = from[1];
    }
  }
  for (int x = state.x1; x <= state.x2; ++x) PutCell(x, state.y2, ' ', ConsoleAttr);
}

void LineFeed() {
  if (state.y < state.y2) {
    ++state.y;
  } else {
    ScrollUp();
  }
}

void PullKeys(bool wait) {
  std::vector<std::uint8_t> arrived;
  CurrentMachine().PollKeys(arrived, wait);
  state.keys.append(arrived);
}

void WriteChar(std::uint8_t ch) {
  switch (ch) {
    case 7:
      CurrentMachine().Beep();
      return;
    case 8:
      if (state.x > state.x1) --state.x;
      return;
    case 10:
      LineFeed();
      return;
    case 13:
      state.x = state.x1;
      return;
    default:
      PutCell(state.x, state.y, ch, ConsoleAttr);
      if (++state.x > state.x2) {
        state.x = state.x1;
        LineFeed();
      }
  }
}

// Ctrl-Break: the next key read or text output ends the program.
void CheckBreak() {
  if (state.breaking) return;
  if (!CurrentMachine().TakeBreak()) return;
  state.breaking = true;
  std::vector<std::uint8_t> discard;
  CurrentMachine().PollKeys(discard, false);
  state.keys.clear();
  for (char c : std::string_view("^C\r\n")) WriteChar(static_cast<std::uint8_t>(c));
  CurrentMachine().ScreenChanged();
  CurrentMachine().SysopLog("end: " + CurrentMachine().BreakCause() + ", exit code 255");
  ProgramExit(255);
}

}  // namespace

void ConsoleReset() {
  state = State{};
  ConsoleAttr = 7;
}

ConsoleWindowRect ConsoleCurrentWindow() { return {state.x1, state.y1, state.x2, state.y2}; }

void ConsoleSetFore(std::uint8_t colour) {
  if (colour > 15) colour = static_cast<std::uint8_t>((colour & 15) + 128);
  ConsoleAttr = static_cast<std::uint8_t>((ConsoleAttr & 0x70) | colour);
}

void ConsoleSetBack(std::uint8_t colour) {
  ConsoleAttr = static_cast<std::uint8_t>((ConsoleAttr & 0x8F) | ((colour & 7) * 16));
}

void ConsoleWindow(int x1, int y1, int x2, int y2) {
  // A window that does not fit the screen is refused, as the BIOS-era
  // console did; the old one stays.
  if (x1 < 1 || y1 < 1 || x2 > kScreenColumns || y2 > kScreenRows || x1 > x2 || y1 > y2) return;
  state.x1 = x1;
  state.y1 = y1;
  state.x2 = x2;
  state.y2 = y2;
  state.x = x1;
  state.y = y1;
}

void ConsoleGotoXY(int x, int y) {
  int ax = state.x1 + x - 1;
  int ay = state.y1 + y - 1;
  if (x < 1 || y < 1 || ax > state.x2 || ay > state.y2) return;
  state.x = ax;
  state.y = ay;
}

int ConsoleWhereX() { return state.x - state.x1 + 1; }
int ConsoleWhereY() { return state.y - state.y1 + 1; }

void ConsoleClear() {
  for (int y = state.y1; y <= state.y2; ++y)
    for (int x = state.x1; x <= state.x2; ++x) PutCell(x, y, ' ', ConsoleAttr);
  state.x = state.x1;
  state.y = state.y1;
  CurrentMachine().ScreenChanged();
}

void ConsoleClearEol() {
  for (int x = state.x; x <= state.x2; ++x) PutCell(x, state.y, ' ', ConsoleAttr);
  CurrentMachine().ScreenChanged();
}

void ConsoleWrite(std::string_view text) {
  CheckBreak();
  for (char c : text) WriteChar(static_cast<std::uint8_t>(c));
  CurrentMachine().ScreenChanged();
}

void ConsoleWriteLn() { ConsoleWrite("\r\n"); }

bool ConsoleKeyPressed() {
  CheckBreak();
  if (state.keys.empty()) PullKeys(false);
  CheckBreak();
  return !state.keys.empty();
}

char ConsoleReadKey() {
  CheckBreak();
  while (state.keys.empty()) {
    CurrentMachine().Present();
    PullKeys(true);
    CheckBreak();
  }
  return static_cast<char>(state.keys.pop());
}

Text ConsoleReadLine() {
  constexpr std::size_t kMaxLine = 126;
  std::string line;
  for (;;) {
    auto key = static_cast<std::uint8_t>(ConsoleReadKey());
    if (key == 13) break;
    if (key == 0) {  // extended key: drop its scan code too
      ConsoleReadKey();
      continue;
    }
    if (key == 8 || key == 127) {
      if (!line.empty()) {
        line.pop_back();
        ConsoleWrite("\b \b");
      }
      continue;
    }
    if (key < 32 || line.size() >= kMaxLine) continue;
    line.push_back(static_cast<char>(key));
    ConsoleWrite(std::string_view(line).substr(line.size() - 1));
  }
  ConsoleWriteLn();
  return Text(line);
}
