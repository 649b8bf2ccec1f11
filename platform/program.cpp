#include "platform/program.h"

#include <cstdlib>

#include "platform/console.h"
#include "platform/interrupts.h"
#include "platform/machine.h"
#include "platform/memory.h"

namespace {
Machine* machine = nullptr;
std::string command_tail;
std::vector<std::string_view> params;  // into command_tail, split once at start-up

std::vector<std::string_view> SplitTail(std::string_view t) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && static_cast<unsigned char>(t[i]) <= 32) ++i;
    std::size_t start = i;
    while (i < t.size() && static_cast<unsigned char>(t[i]) > 32) ++i;
    if (i > start) out.push_back(t.substr(start, i - start));
  }
  return out;
}
}  // namespace

Machine& CurrentMachine() { return *machine; }
void SetMachine(Machine* m) { machine = m; }

void PlatformStartup(Machine& m, std::string_view tail) {
  SetMachine(&m);
  // No DOS limit of 127 characters: a BBS's drop-file path on Linux may be
  // longer, and each parameter is still cut to 255 when read.
  command_tail = std::string(tail);
  params = SplitTail(command_tail);
  ResetMemory();
  InterruptRegisters regs;
  regs.AX = 0x0F00;
  CallInterrupt(0x10, regs);
  SetScreenSegment(regs.AL() == 7 ? kMonoVideoSegment : kColourVideoSegment);
  ConsoleReset();
  // The screen starts blank in light grey, as after a mode set.
  ConsoleClear();
}

std::string CommandTailFrom(const std::vector<std::string>& args) {
  std::string tail;
  for (const auto& arg : args) {
    if (!tail.empty()) tail += ' ';
    tail += arg;
  }
  return tail;
}

int ParamCount() { return static_cast<int>(params.size()); }

Text ParamStr(int n) {
  if (n < 1 || n > static_cast<int>(params.size())) return Text();
  return Text(params[static_cast<std::size_t>(n - 1)]);
}

void DelayMs(int ms) {
  if (ms <= 0) return;
  CurrentMachine().Present();
  CurrentMachine().DelayMs(ms);
}

void ProgramExit(int code) {
  CurrentMachine().Present();
  CurrentMachine().Exit(code & 0xFF);
  std::abort();  // a machine's Exit never comes back
}

void RunTimeError(int code, std::string_view what) {
  CurrentMachine().RunTimeError(code & 0xFF, what);
  std::abort();
}
