// A small model of real-mode memory: 1 MiB addressed as segment:offset. The
// text screen lives in it at B800h (B000h in mode 7), and buffers handed to
// interrupts (FOSSIL information, find-first paths) are addressed through it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint16_t kColourVideoSegment = 0xB800;
constexpr std::uint16_t kMonoVideoSegment = 0xB000;
constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
constexpr std::size_t kScreenBytes = kScreenColumns * kScreenRows * 2;

// The buffer programs use to pass data to and from interrupts.
constexpr std::uint16_t kTransferSegment = 0x9000;
constexpr std::uint16_t kTransferBytes = 0x1000;

// Where resident drivers keep their own data (the FOSSIL identification).
constexpr std::uint16_t kResidentSegment = 0xC800;

// Linear address of seg:off, wrapped at 1 MiB as an 8086 does.
std::uint32_t LinearAddress(std::uint16_t segment, std::uint16_t offset);
std::uint8_t* MemoryAt(std::uint16_t segment, std::uint16_t offset);
std::uint8_t PeekByte(std::uint16_t segment, std::uint16_t offset);
void PokeByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value);

// The text screen of the current video mode (B800h, or B000h in mode 7).
std::uint8_t* ScreenMemory();
std::uint16_t ScreenSegment();
void SetScreenSegment(std::uint16_t segment);

// Clears all of memory; part of platform start-up.
void ResetMemory();
