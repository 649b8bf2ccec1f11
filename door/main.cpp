// Entry point of build/quibbet: the door on the real Linux machine.
#include "door/quibbet.h"
#include "platform/host/host.h"

int main(int argc, char** argv) { HostMain(argc, argv, QuibbetMain, kQuibbetTitle); }
