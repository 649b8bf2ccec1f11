#include "testing/sim_session.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "door/quibbet.h"
#include "doorlib/cmdline.h"
#include "driver/call.h"
#include "driver/doorstate.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "platform/program.h"

std::string Escaped(std::string_view bytes) {
  std::string out;
  auto hex = [&out](unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    out += buf;
  };
  // After ^V comes its code letter; after ^V^A one data byte (the colour),
  // after ^V^H two (row, column): a data byte that is no printable
  // character shows as a number, never as \r or \n.
  int code_next = 0, data_left = 0;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (data_left > 0) {
      --data_left;
      if (c >= 32 && c < 127) {
        out += static_cast<char>(c);
      } else {
        hex(c);
      }
      continue;
    }
    if (code_next && c < 32) {
      code_next = 0;
      out += '^';
      out += static_cast<char>('@' + c);
      data_left = c == 1 ? 1 : c == 8 ? 2 : 0;
      continue;
    }
    code_next = 0;
    if (c == 27) {
      out += "ESC";
    } else if (c == 22) {
      out += "^V";
      code_next = 1;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 32 || c >= 127) {
      hex(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {
std::size_t CellOffset(int col, int row) {
  return (static_cast<std::size_t>(row - 1) * 80 + static_cast<std::size_t>(col - 1)) * 2;
}
}  // namespace

ScreenShot TakeScreenShot() {
  ScreenShot shot;
  shot.cells.assign(ScreenMemory(), ScreenMemory() + kScreenBytes);
  shot.x = ConsoleWhereX();
  shot.y = ConsoleWhereY();
  return shot;
}

std::string ScreenShot::RowText(int row) const {
  std::string text;
  for (int col = 1; col <= 80; ++col) text += static_cast<char>(cells[CellOffset(col, row)]);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::uint8_t ScreenShot::Attr(int col, int row) const { return cells[CellOffset(col, row) + 1]; }

SimSession::SimSession() {
  char pattern[] = "/tmp/quibbet-test-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) std::abort();
  sim.root = dir;
}

SimSession::~SimSession() {
  std::error_code ignored;
  std::filesystem::remove_all(sim.root, ignored);
}

void SimSession::Boot(const std::string& command_tail, bool init) {
  PlatformStartup(sim, command_tail);
  ResetDoorState();
  ResetCommandLine();
  ResetMainVariables();
  if (init) DoorDriverInit();
}

void SimSession::ResetMachine() {
  std::string root = sim.root;
  std::shared_ptr<MemoryFileSystem> memory = sim.files.memory;
  sim = SimMachine();
  sim.root = root;
  sim.files.memory = memory;
}

RunResult SimSession::Run(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const SimExit& e) {
    return RunResult{true, e.code, e.runtime_error};
  }
  return RunResult{};
}

void SimSession::StartLocal(std::uint8_t emulation) { DoorStart(0, 0, "Test Caller", "Test Caller", 3600, emulation, 25); }

void SimSession::StartRemote(std::uint8_t emulation, std::int32_t baud, std::int32_t seconds_left) {
  DoorStart(1, baud, "Test Caller", "Test Caller", seconds_left, emulation, 25);
  TakeSent();
}

std::string SimSession::TakeSent() {
  std::string sent = Caller().sent;
  Caller().sent.clear();
  return sent;
}

std::uint8_t SimSession::CharAt(int x, int y) const { return ScreenMemory()[((y - 1) * 80 + (x - 1)) * 2]; }
std::uint8_t SimSession::AttrAt(int x, int y) const { return ScreenMemory()[((y - 1) * 80 + (x - 1)) * 2 + 1]; }

std::string SimSession::Row(int y) const {
  std::string row;
  for (int x = 1; x <= 80; ++x) row += static_cast<char>(CharAt(x, y));
  return row;
}

std::string SimSession::RowText(int y) const {
  std::string row = Row(y);
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

void SimSession::WriteFile(const std::string& name, std::string_view content) {
  if (sim.files.memory) {
    sim.files.memory->WriteFile(Path(name), content);
    return;
  }
  std::filesystem::path p = std::filesystem::path(sim.root) / name;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void SimSession::MakeDir(const std::string& name) {
  if (sim.files.memory)
    sim.files.memory->MakeDirectory(Path(name));
  else
    std::filesystem::create_directories(Path(name));
}
