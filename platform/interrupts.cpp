// The interrupt handlers of the emulated PC. They answer from the machine's
// DosProfile, clock, files and links, so both back ends share them.
#include "platform/interrupts.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/dosfiles.h"
#include "platform/link.h"
#include "platform/machine.h"
#include "platform/memory.h"

namespace {

// 10h: video BIOS.
void Video(InterruptRegisters& r) {
  if (r.AH() == 0x0F) {
    r.SetAL(CurrentMachine().Profile().video_mode);
    r.SetAH(80);
    r.SetBH(0);
  }
}

// 14h function 1Bh: the driver information record, CX bytes of it at
// ES:DI; its identification pointer (bytes 4 to 7) points into the
// driver's own memory.
void FossilDriverInfo(Link& link, InterruptRegisters& r) {
  std::string id = link.Identification().substr(0, 255);
  std::uint8_t* text = MemoryAt(kResidentSegment, 0);
  std::copy(id.begin(), id.end(), text);
  text[id.size()] = 0;
  std::array<std::uint8_t, 19> info{};
  info[0] = static_cast<std::uint8_t>(info.size());
  info[2] = 5;  // FOSSIL revision
  info[3] = 1;  // driver revision
  info[4] = 0;
  info[5] = 0;  // identification offset 0
  info[6] = static_cast<std::uint8_t>(kResidentSegment & 0xFF);
  info[7] = static_cast<std::uint8_t>(kResidentSegment >> 8);
  info[8] = 0x00;  // input buffer 4096
  info[9] = 0x10;
  info[12] = 0x00;  // output buffer 4096
  info[13] = 0x10;
  info[16] = 80;  // screen width
  info[17] = 25;  // screen height
  std::size_t n = std::min<std::size_t>(r.CX, info.size());
  for (std::size_t i = 0; i < n; ++i) PokeByte(r.ES, static_cast<std::uint16_t>(r.DI + i), info[i]);
  r.AX = static_cast<std::uint16_t>(n);
}

// 14h: FOSSIL. DX is the port (0 = COM1).
void Fossil(InterruptRegisters& r) {
  Machine& m = CurrentMachine();
  if (r.AH() == kFossilHandOver) {
    // Before LinkFor: the port's link is made from what this says.
    const auto handle = static_cast<std::int32_t>(static_cast<std::uint32_t>(r.BX) << 16 | r.CX);
    if (m.HandOverLink(r.DX, r.AL(), handle)) r.AX = 0x1954;
    return;
  }
  Link& link = m.LinkFor(r.DX);
  auto status = [&link] {
    // AH: line status (bit 0 data ready, bits 5-6 transmitter empty);
    // AL: modem status (bit 7 carrier detect, bit 3 always set).
    std::uint8_t line = static_cast<std::uint8_t>(0x60 | (link.DataWaiting() ? 0x01 : 0x00));
    std::uint8_t modem = static_cast<std::uint8_t>(0x08 | (link.Carrier() ? 0x80 : 0x00));
    return static_cast<std::uint16_t>((line << 8) | modem);
  };
  switch (r.AH()) {
    case 0x01:
      // Nobody reads the status a transmit returns; asking the link for it
      // after every byte would cost a flush each.
      link.Send(r.AL());
      r.AX = 0x6000;
      break;
    case 0x02:
      r.AX = link.Receive();
      break;
    case 0x03:
      r.AX = status();
      break;
    case 0x04:
      if (link.Open()) {
        r.AX = 0x1954;
        r.BX = 0x051B;  // revision 5, highest function 1Bh
      }
      break;
    case 0x05:
      link.Close();
      break;
    case 0x08:
      link.Drain();
      break;
    case 0x1B:
      FossilDriverInfo(link, r);
      break;
    default:
      break;
  }
}

// 15h: system services; DESQview's API lives here.
void System(InterruptRegisters& r) {
  if (r.AX == 0x1000) CurrentMachine().WaitIdle(1);  // DESQview: give up the time slice
}

// 16h: keyboard BIOS.
void Keyboard(InterruptRegisters& r) {
  if (r.AH() == 0x12) {
    r.SetAL(CurrentMachine().Profile().shift_state);
    r.SetAH(0);
  }
}

int DayOfWeek(int y, int m, int d) {
  static constexpr std::array<int, 12> t = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (m < 3) y -= 1;
  return (y + y / 4 - y / 100 + y / 400 + t[static_cast<std::size_t>((m - 1) % 12)] + d) % 7;
}

std::string AsciizAt(std::uint16_t segment, std::uint16_t offset) {
  std::string s;
  for (std::uint16_t i = 0; i < 128; ++i) {
    std::uint8_t c = PeekByte(segment, static_cast<std::uint16_t>(offset + i));
    if (c == 0) break;
    s += static_cast<char>(c);
  }
  return s;
}

// 21h: DOS.
void Dos(InterruptRegisters& r) {
  Machine& m = CurrentMachine();
  switch (r.AH()) {
    case 0x2A: {
      DosDateTime now = m.Now();
      r.CX = static_cast<std::uint16_t>(now.year);
      r.SetDH(static_cast<std::uint8_t>(now.month));
      r.SetDL(static_cast<std::uint8_t>(now.day));
      r.SetAL(static_cast<std::uint8_t>(DayOfWeek(now.year, now.month, now.day)));
      break;
    }
    case 0x2B:
      // Set date: only DESQview's probe date gets another answer than "invalid".
      r.SetAL(r.CX == 0x4445 && r.DX == 0x5351 ? m.Profile().desqview_al : 0xFF);
      break;
    case 0x2C: {
      DosDateTime now = m.Now();
      r.SetCH(static_cast<std::uint8_t>(now.hour));
      r.SetCL(static_cast<std::uint8_t>(now.minute));
      r.SetDH(static_cast<std::uint8_t>(now.second));
      r.SetDL(static_cast<std::uint8_t>(now.hundredths));
      break;
    }
    case 0x30:
      r.SetAL(m.Profile().dos_major);
      r.SetAH(m.Profile().dos_minor);
      break;
    case 0x4E:
      if (DosFindFirst(AsciizAt(r.DS, r.DX), static_cast<std::uint8_t>(r.CX))) {
        r.AX = 0;
        r.Flags = static_cast<std::uint16_t>(r.Flags & ~kCarryFlag);
      } else {
        r.AX = 18;  // no more files
        r.Flags = static_cast<std::uint16_t>(r.Flags | kCarryFlag);
      }
      break;
    default:
      break;
  }
}

// 2Fh: multiplex (Windows, SHARE).
void Multiplex(InterruptRegisters& r) {
  Machine& m = CurrentMachine();
  switch (r.AX) {
    case 0x1600:
      r.SetAL(m.Profile().windows_al);
      break;
    case 0x1000:
      r.SetAL(m.Profile().share_al);
      break;
    case 0x1680:
      m.WaitIdle(1);
      r.SetAL(0);
      break;
    default:
      break;
  }
}

}  // namespace

void CallInterrupt(std::uint8_t n, InterruptRegisters& regs) {
  InterruptRegisters before = regs;
  switch (n) {
    case 0x10:
      Video(regs);
      break;
    case 0x14:
      Fossil(regs);
      break;
    case 0x15:
      System(regs);
      break;
    case 0x16:
      Keyboard(regs);
      break;
    case 0x21:
      Dos(regs);
      break;
    case 0x2F:
      Multiplex(regs);
      break;
    default:
      break;
  }
  CurrentMachine().Interrupted(n, before, regs);
}
