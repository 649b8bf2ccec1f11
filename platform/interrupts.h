// Software interrupts of the emulated PC. Every DOS, BIOS, multitasker and
// FOSSIL service the door uses is reached through CallInterrupt, so the sim
// can answer and record each call exactly as a test wants.
#pragma once

#include <cstdint>

struct InterruptRegisters {
  std::uint16_t AX = 0, BX = 0, CX = 0, DX = 0, BP = 0, SI = 0, DI = 0, DS = 0, ES = 0, Flags = 0;

  std::uint8_t AL() const { return static_cast<std::uint8_t>(AX & 0xFF); }
  std::uint8_t AH() const { return static_cast<std::uint8_t>(AX >> 8); }
  std::uint8_t BL() const { return static_cast<std::uint8_t>(BX & 0xFF); }
  std::uint8_t BH() const { return static_cast<std::uint8_t>(BX >> 8); }
  std::uint8_t CL() const { return static_cast<std::uint8_t>(CX & 0xFF); }
  std::uint8_t CH() const { return static_cast<std::uint8_t>(CX >> 8); }
  std::uint8_t DL() const { return static_cast<std::uint8_t>(DX & 0xFF); }
  std::uint8_t DH() const { return static_cast<std::uint8_t>(DX >> 8); }
  void SetAL(std::uint8_t v) { AX = static_cast<std::uint16_t>((AX & 0xFF00) | v); }
  void SetAH(std::uint8_t v) { AX = static_cast<std::uint16_t>((AX & 0x00FF) | (v << 8)); }
  void SetBL(std::uint8_t v) { BX = static_cast<std::uint16_t>((BX & 0xFF00) | v); }
  void SetBH(std::uint8_t v) { BX = static_cast<std::uint16_t>((BX & 0x00FF) | (v << 8)); }
  void SetCL(std::uint8_t v) { CX = static_cast<std::uint16_t>((CX & 0xFF00) | v); }
  void SetCH(std::uint8_t v) { CX = static_cast<std::uint16_t>((CX & 0x00FF) | (v << 8)); }
  void SetDL(std::uint8_t v) { DX = static_cast<std::uint16_t>((DX & 0xFF00) | v); }
  void SetDH(std::uint8_t v) { DX = static_cast<std::uint16_t>((DX & 0x00FF) | (v << 8)); }
};

constexpr std::uint16_t kCarryFlag = 0x0001;

// FOSSIL function of this machine's own, beyond those of DOS days: the BBS
// passed the caller down as a descriptor. AL comm type (1 serial line, 2
// telnet socket), BX:CX the descriptor (high:low), DX the port; AX comes
// back 1954h when the machine will use it when the port opens.
constexpr std::uint8_t kFossilHandOver = 0x40;

// Runs interrupt n. Registers that a handler does not set come back as they
// were; an interrupt without a handler leaves them all alone.
void CallInterrupt(std::uint8_t n, InterruptRegisters& regs);
