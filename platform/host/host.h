// The real Linux machine: runs a program on the controlling terminal and the
// caller's link, and exits with its code. Never returns.
#pragma once

[[noreturn]] void HostMain(int argc, char** argv, void (*program)());
