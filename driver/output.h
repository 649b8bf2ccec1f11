// Door output: every operation acts on the local console and, on a remote
// call, sends the same to the caller in the caller's emulation.
#pragma once

#include <cstdint>
#include <string_view>

#include "driver/doorstate.h"

void DoorWrite(std::string_view text);
void DoorWriteLn(std::string_view text, std::int16_t count);
void DoorWriteRemote(std::string_view text, std::int16_t count);
void DoorClearScreen();
void DoorClearEol();
void DoorGotoXY(std::uint8_t x, std::uint8_t y);
void DoorSetAttr(TextAttribute attr);
void DoorSetFore(std::uint8_t colour);
void DoorSetBack(std::uint8_t colour);

// One byte to the caller through FOSSIL 01h; nothing on a local call.
void SendToCaller(std::uint8_t c);
