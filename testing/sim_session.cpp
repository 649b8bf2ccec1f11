#include "testing/sim_session.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "door/quibbet.h"
#include "doorlib/cmdline.h"
#include "driver/comms.h"
#include "driver/doorstate.h"
#include "platform/memory.h"
#include "platform/program.h"

std::string Escaped(std::string_view bytes) {
  std::string out;
  bool after_ctrl_v = false;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (after_ctrl_v && c < 32) {
      out += '^';
      out += static_cast<char>('@' + c);
      after_ctrl_v = false;
      continue;
    }
    after_ctrl_v = false;
    if (c == 27) {
      out += "ESC";
    } else if (c == 22) {
      out += "^V";
      after_ctrl_v = true;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 32 || c >= 127) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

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
  DoorState = DoorStateRecord{};
  DoorName = "";
  LocalMode = false;
  ClearScreens = true;
  PausePrompt = true;
  DropPath = "";
  QuestionFile.Close();
  QuestionNo = NoCount = PurityScore = 0;
  QuestionText = Answer = ConsentAnswer = "";
  LastKey = 0;
  if (init) DoorDriverInit();
}

void SimSession::ResetMachine() {
  std::string root = sim.root;
  sim = SimMachine();
  sim.root = root;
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
  std::filesystem::path p = std::filesystem::path(sim.root) / name;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}
