// Program-level services: start-up, parameters, delay, exit and the
// run-time error report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/pstring.h"

class Machine;

// Brings up memory, video mode and console on the given machine with the
// command tail the program was started with.
void PlatformStartup(Machine& machine, std::string_view command_tail);

// The DOS command tail from argv: the arguments joined by blanks.
std::string CommandTailFrom(const std::vector<std::string>& args);

// Parameters are the runs of characters above 32 in the command tail.
int ParamCount();
Text ParamStr(int n);

void DelayMs(int ms);

[[noreturn]] void ProgramExit(int code);

// A DOS-style run-time error: the report, then exit with the error number.
[[noreturn]] void RunTimeError(int code, std::string_view what);
