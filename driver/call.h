// Starting and ending a call, and the FOSSIL calls on its port.
#pragma once

#include <cstdint>
#include <string_view>

void DoorStart(std::int32_t port, std::int32_t baud, std::string_view realName, std::string_view alias,
               std::int32_t secondsLeft, std::uint8_t emulation, std::uint8_t statusRow);
void DoorRestart(std::uint8_t statusRow);
void CheckDriverReady();
[[noreturn]] void DoorExit();
// Why the call ends, for the log line DoorExit writes ("carrier lost");
// without one, the door finished it.
void NoteCallEnd(std::string_view how);

// FOSSIL calls on the door's port (ComPort - 1).
std::uint16_t FossilCall(std::uint8_t function, std::uint8_t al = 0);
// Tells the FOSSIL port of ComPort, before it opens, that the BBS passed
// the caller down as a descriptor (commType 1 serial line, 2 telnet
// socket). True when the machine took it.
bool FossilHandOver(std::uint8_t commType, std::int32_t handle);
