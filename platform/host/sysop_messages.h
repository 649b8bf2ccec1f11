// What the door tells its sysop: run-time error reports, and messages
// that go to the log and, in a local run, to stderr.
#pragma once

#include <string>
#include <string_view>

// A DOS-style run-time error report, e.g. "run-time error 2 (file
// not found) opening QUESTION.DAT".
std::string RunTimeErrorText(int code, std::string_view what);

// Exit code when memory runs out: the Pascal run-time error "heap overflow".
constexpr int kExitOutOfMemory = 203;

// A message for the sysop: on stderr ("quibbet: " and the text) in a local
// run only, and always in the door's log.
void ReportToSysop(bool remote_run, std::string_view text);
// The same for a message that ends the door: the log line says
// "end: <text>, exit code <n>".
void ReportEndToSysop(bool remote_run, std::string_view text, int exit_code);
