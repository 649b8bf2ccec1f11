// The real Linux machine: runs a program on the controlling terminal and the
// caller's link, and exits with its code. Never returns. door_title is what
// the door server's name prompt shows (`--serve`, see serve.h).
#pragma once

[[noreturn]] void HostMain(int argc, char** argv, void (*program)(), const char* door_title);
